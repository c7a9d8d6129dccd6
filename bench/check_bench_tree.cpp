// Writes the random script tree of bench/check_bench.sh: COUNT files of MIN to MAX
// bytes spread over FOLDERS folders below DIR, mostly .php, some .js and .css and a
// few unguarded .txt. The same arguments always give the same tree. The bytes are random
// (nothing compresses), or with a sixth argument "text" lines of script-like text that
// compress as real scripts do.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

// splitmix64: fast, and good enough that no file compresses or repeats.
struct Random
{
    std::uint64_t state;
    std::uint64_t Next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
};

const char *Extension(std::uint64_t roll)
{
    const std::uint64_t percent = roll % 100U;
    if (percent < 85U) {
        return ".php";
    }
    if (percent < 92U) {
        return ".js";
    }
    if (percent < 97U) {
        return ".css";
    }
    return ".txt";
}

// One line of script-like text: a statement of a few shapes, its names numbered.
std::string ScriptLine(Random &random)
{
    static const char *const kWords[] = {"user",  "order", "item",   "row",  "query", "value",
                                         "price", "name",  "result", "list", "form",  "page"};
    const auto name = [&random] {
        return std::string(kWords[random.Next() % std::size(kWords)]) +
               std::to_string(random.Next() % 1000U);
    };
    const auto word = [&random] { return std::string(kWords[random.Next() % std::size(kWords)]); };
    switch (random.Next() % 5U) {
    case 0:
        return "    $" + name() + " = $this->" + name() + "($" + name() + ", '" + word() + "');\n";
    case 1:
        return "    if ($" + name() + " === null) {\n        return $" + name() + "->" + name() +
               "(" + std::to_string(random.Next() % 100U) + ");\n    }\n";
    case 2:
        return "    // " + word() + " " + word() + " " + word() + "\n";
    case 3:
        return "    $" + name() + "[] = array('" + word() + "' => $" + name() + ");\n";
    default:
        return "    echo htmlspecialchars($" + name() + "['" + word() + "']);\n";
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s DIR COUNT MIN_BYTES MAX_BYTES FOLDERS [text]\n", argv[0]);
        return 2;
    }
    const bool text = argc == 7 && std::string(argv[6]) == "text";
    const std::filesystem::path root = argv[1];
    const long count = std::atol(argv[2]);
    const auto minBytes = static_cast<std::size_t>(std::atol(argv[3]));
    const auto maxBytes = static_cast<std::size_t>(std::atol(argv[4]));
    const long folderCount = std::atol(argv[5]);
    if (count < 0 || folderCount < 1 || minBytes > maxBytes) {
        std::fprintf(stderr, "check_bench_tree: bad arguments\n");
        return 2;
    }

    // Two levels, like a real script tree: 20 parts per module.
    std::vector<std::filesystem::path> folders;
    for (long f = 0; f < folderCount; ++f) {
        folders.push_back(root / ("mod" + std::to_string(f / 20)) /
                          ("part" + std::to_string(f % 20)));
        std::filesystem::create_directories(folders.back());
    }

    Random random{42};
    std::vector<std::uint64_t> buffer(maxBytes / 8 + 1);
    for (long i = 0; i < count; ++i) {
        const std::size_t size = minBytes + random.Next() % (maxBytes - minBytes + 1);
        if (text) {
            std::string content = "<?php\n";
            while (content.size() < size) {
                content += ScriptLine(random);
            }
            std::memcpy(buffer.data(), content.data(), size);
        } else {
            for (std::size_t w = 0; w < size / 8 + 1; ++w) {
                buffer[w] = random.Next();
            }
        }
        char name[32];
        std::snprintf(name, sizeof name, "file%06ld%s", i, Extension(random.Next()));
        const std::filesystem::path file =
            folders[static_cast<std::size_t>(i % folderCount)] / name;
        std::FILE *out = std::fopen(file.c_str(), "wb");
        if (out == nullptr || std::fwrite(buffer.data(), 1, size, out) != size ||
            std::fclose(out) != 0) {
            std::perror(file.c_str());
            return 1;
        }
    }
    return 0;
}
