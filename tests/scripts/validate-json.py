#!/usr/bin/env python3
"""Validates JSON documents against a JSON Schema (2020-12).

    validate-json.py SCHEMA FILE...

Exit 0 when every file is valid, 1 with the reasons otherwise, 77 without the
jsonschema module (python3-jsonschema).
"""
import json
import sys

try:
    from jsonschema import Draft202012Validator, FormatChecker
except ImportError:
    print("validate-json: python3-jsonschema is not installed", file=sys.stderr)
    sys.exit(77)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema, format_checker=FormatChecker())
    status = 0
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        for error in validator.iter_errors(document):
            print(f"{path}: {error.json_path}: {error.message}", file=sys.stderr)
            status = 1
    return status


sys.exit(main())
