// The files that may hold the INI key or the password salt are read line by line: the
// secret never reaches the settings library, and the other settings of such a file still
// read as the settings library wrote them.
#include "config/SettingsFile.h"

#include "TestSettings.h"
#include "config/SecureZero.h"
#include "config/Settings.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Writes `text` to `file` without a Qt buffer that could keep a copy.
void WriteRaw(const QString &file, const char *text, std::size_t size)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text, size), static_cast<ssize_t>(size));
    ::close(fd);
}

// True when the bytes of `masked`, each XOR 0x5A, stand anywhere in the readable memory
// of this process: kept masked, the needle cannot find itself.
bool InMemory(const std::string &masked)
{
    const auto matches = [&](const char *at) {
        for (std::size_t j = 0; j < masked.size(); ++j) {
            if (at[j] != static_cast<char>(masked[j] ^ 0x5A)) {
                return false;
            }
        }
        return true;
    };
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    std::string line;
    std::vector<char> buffer;
    bool found = false;
    while (!found && std::getline(maps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r' ||
            line.find("[vvar") != std::string::npos ||
            line.find("[vsyscall]") != std::string::npos) {
            continue;
        }
        if (end - start > (1UL << 30)) {
            continue; // a sanitizer's shadow, not data
        }
        buffer.resize(end - start);
        const ssize_t got = ::pread(mem, buffer.data(), buffer.size(), static_cast<off_t>(start));
        if (got < static_cast<ssize_t>(masked.size())) {
            continue;
        }
        // Only where the first byte is: a sanitizer's slow byte-by-byte loop elsewhere.
        const char *at = buffer.data();
        const char *const last = buffer.data() + got - masked.size();
        while (!found && at <= last) {
            at = static_cast<const char *>(
                std::memchr(at, masked[0] ^ 0x5A, static_cast<std::size_t>(last - at + 1)));
            if (at == nullptr) {
                break;
            }
            found = matches(at++);
        }
    }
    ::close(mem);
    std::fill(buffer.begin(), buffer.end(), 0);
    return found;
}

TEST(SettingsFileTest, ASecretInTheUsersFileNeverReachesTheSettingsLibrary)
{
    TestSettings settings;
    const QString file = SettingsFile::UserChain().files[0];
    settings.setUserValue(QStringLiteral("Editor"), QStringLiteral("kate")); // makes the folder

    // A key no binary holds: drawn now, written without a copy.
    std::array<char, 8> key{};
    for (std::size_t i = 0; i < 7; ++i) {
        key[i] = static_cast<char>('a' + QRandomGenerator::global()->bounded(26));
    }
    std::array<char, 256> text{};
    const int size = std::snprintf(text.data(), text.size(),
                                   "[Settings]\nDbTimeout=7\nEditor=\"vi -c \\\"set ro\\\"\"\n"
                                   "MainWndGeometry=@ByteArray(\\x1\\0a)\nIniValueKey=%s\n",
                                   key.data());
    WriteRaw(file, text.data(), static_cast<std::size_t>(size));
    SecureZero(text.data(), text.size());
    std::string utf8(key.data(), 7);
    std::string utf16;
    for (const char c : utf8) {
        utf16 += static_cast<char>(c ^ 0x5A);
        utf16 += static_cast<char>(0x5A);
    }
    SecureZero(key.data(), key.size());

    Settings::Secret secret = Settings::IniValueKey();
    ASSERT_TRUE(secret.ok()) << secret.error.toStdString();
    EXPECT_EQ(secret.value.toStdString(), utf8);
    SecureWipe(secret.value);

    EXPECT_EQ(Settings::DbTimeout(), 7);
    EXPECT_EQ(Settings::Editor(), QStringLiteral("vi -c \"set ro\""));
    EXPECT_EQ(Settings::UserValue(QStringLiteral("MainWndGeometry")).toByteArray(),
              QByteArray("\x01\0a", 3));
    EXPECT_FALSE(Settings::UserValue(QStringLiteral("IniValueKey")).isValid());

    EXPECT_FALSE(InMemory(utf16)) << "the key as the settings library keeps it";
    // Only the two copies the test made: as UTF-8 here and, read back, nowhere else.
    std::fill(utf8.begin(), utf8.end(), '\0');
}

TEST(SettingsFileTest, ValuesReadAsTheSettingsLibraryWritesThem)
{
    TestSettings settings;
    const struct
    {
        const char *line;
        QByteArray value;
    } cases[] = {
        {"k=plain text, with comma", "plain text, with comma"},
        {"k = \"quoted \\\"x\\\" \\\\ \\t\"", "quoted \"x\" \\ \t"},
        {"k=@ByteArray(\\xff\\x0)", QByteArray("\xff\0", 2)},
        {"  k  =  spaced  ", "spaced"},
    };
    const QString file = SettingsFile::Product().files[0];
    settings.setProductValue(QStringLiteral("Path"), QStringLiteral("/x"));
    for (const auto &c : cases) {
        const std::string text = std::string("[General]\n") + c.line + "\n[Other]\nk=no\n";
        WriteRaw(file, text.data(), text.size());
        EXPECT_EQ(SettingsFile::Value(file, "General", "k").value_or("-"), c.value) << c.line;
    }
    EXPECT_FALSE(SettingsFile::Value(file, "General", "missing").has_value());
    EXPECT_EQ(SettingsFile::Value(file, "Other", "k").value_or("-"), "no");
}

} // namespace
