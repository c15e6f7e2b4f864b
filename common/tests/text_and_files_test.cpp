#include "common/atomic_file.hpp"
#include "common/base64.hpp"
#include "common/random.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

namespace calvorinth {
namespace {

namespace fs = std::filesystem;

TEST(Base64, KnownVectors) {
    // RFC 4648 test vectors, and bytes that differ between the two alphabets.
    struct {
        std::string bytes, standard, url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64url_encode(c.bytes), c.url);
        EXPECT_EQ(base64_decode(c.standard), c.bytes);
        EXPECT_EQ(base64url_decode(c.url), c.bytes);
        EXPECT_EQ(base64url_decode(c.standard.empty() ? "" : c.url + std::string((4 - c.url.size() % 4) % 4, '=')),
                  c.bytes);
    }
}

TEST(Base64, RejectsMalformedText) {
    for (const char* text : {"Zg=", "Z", "Zm9v!", "Zh==", "+/+/"}) {
        SCOPED_TRACE(text);
        if (std::string_view(text) == "+/+/") {
            EXPECT_FALSE(base64url_decode(text).has_value());
            continue;
        }
        EXPECT_FALSE(base64_decode(text).has_value());
    }
    EXPECT_FALSE(base64_decode("-_-_").has_value());
}

TEST(Sha256, KnownVectorsPaddingEdgesAndPieces) {
    // FIPS 180-4 examples.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Lengths around the padding's edges (bytes 0, 1, 2, …), as Python's hashlib digests them.
    const std::pair<std::size_t, const char*> edges[] = {
        {55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
        {56, "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
        {63, "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
        {64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
        {65, "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
        {119, "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
        {120, "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
    };
    for (const auto& [length, digest] : edges) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i));
        EXPECT_EQ(sha256_hex(bytes), digest) << length;
        // Fed in uneven pieces, the same digest.
        Sha256 pieces;
        for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 2 + 1)
            pieces.update(std::string_view(bytes).substr(at, step));
        EXPECT_EQ(pieces.hex(), digest) << length;
    }

    const fs::path folder = fs::temp_directory_path() / ("sha256-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "file", std::ios::binary) << std::string(200000, 'x');
    EXPECT_EQ(sha256_file_hex(folder / "file"), sha256_hex(std::string(200000, 'x')));
    EXPECT_EQ(sha256_file_hex(folder / "missing"), std::nullopt);
    fs::remove_all(folder);
}

TEST(SecureToken, ShapeAndUniqueness) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string token = secure_token();
        ASSERT_EQ(token.size(), 43u);
        for (char c : token) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 64u);
    std::string hex = secure_hex(32);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},       // a character outside the basic plane
        {"a\xFF" "b", "a" + r + "b"},                   // a byte that never starts a character
        {"\xC3", r},                                    // cut short at the end
        {"\xE2\x82" "x", r + "x"},                      // a truncated three-byte sequence is one replacement
        {"\xC0\xAF", r + r},                            // overlong form
        {"\xED\xA0\x80", r + r + r},                    // a surrogate half
        {"\xF4\x90\x80\x80", r + r + r + r},            // above U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_with_replacement(c.in), c.out);
    }
}

TEST(Utf8, LastCodePointsAndTrimAndCompare) {
    EXPECT_EQ(last_code_points("abc\xC3\xA9", 2), "c\xC3\xA9");
    EXPECT_EQ(last_code_points("ab", 5), "ab");
    EXPECT_EQ(trim(" \t\r\nvalue \n"), "value");
    EXPECT_TRUE(constant_time_equal("token", "token"));
    EXPECT_FALSE(constant_time_equal("token", "tokem"));
    EXPECT_FALSE(constant_time_equal("token", "token2"));
    EXPECT_FALSE(constant_time_equal("", "x"));
    // Only ASCII letters change: a UTF-8 "É" keeps its bytes.
    EXPECT_EQ(ascii_lower("Error: DEVICE Offline [Z@`{] \xC3\x89"), "error: device offline [z@`{] \xC3\x89");
}

TEST(AtomicFile, WritesOwnerOnlyAndReplaces) {
    const fs::path dir = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path target = dir / "nested" / "runtime.json";
    ASSERT_FALSE(write_file_atomic(target, "first", dir / "nested" / "runtime.tmp"));
    ASSERT_FALSE(write_file_atomic(target, "second", dir / "nested" / "runtime.tmp"));
    std::string text;
    ASSERT_TRUE(read_file(target, text));
    EXPECT_EQ(text, "second");
    EXPECT_FALSE(fs::exists(dir / "nested" / "runtime.tmp"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_FALSE(read_file(target, text, 5));  // over the limit
    EXPECT_TRUE(read_file(target, text, 6));
    EXPECT_FALSE(read_file(dir / "missing", text));

    // A folder where the file should go: the write fails and leaves no temporary file behind.
    fs::create_directories(dir / "blocked" / "runtime.json" / "x");
    EXPECT_TRUE(write_file_atomic(dir / "blocked" / "runtime.json", "data"));
    EXPECT_FALSE(fs::exists(dir / "blocked" / "runtime.json.tmp"));
    fs::remove_all(dir);
}

TEST(AtomicFile, StaleTemporaryIsReplacedNotFollowed) {
    const fs::path dir = fs::temp_directory_path() / ("atomic-stale-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path victim = dir / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                    fs::perm_options::replace);
    struct {
        const char* name;
        void (*plant)(const fs::path& tmp, const fs::path& victim);
    } cases[] = {
        {"a link to another file", [](const fs::path& tmp, const fs::path& victim) { fs::create_symlink(victim, tmp); }},
        {"a readable leftover", [](const fs::path& tmp, const fs::path&) {
             std::ofstream(tmp) << "old";
             fs::permissions(tmp, fs::perms::all, fs::perm_options::replace);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tmp = dir / "runtime.tmp";
        c.plant(tmp, victim);
        ASSERT_FALSE(write_file_atomic(dir / "runtime.json", "secret", tmp));
        std::string text;
        ASSERT_TRUE(read_file(victim, text));
        EXPECT_EQ(text, "keep");
        ASSERT_TRUE(read_file(dir / "runtime.json", text));
        EXPECT_EQ(text, "secret");
        EXPECT_FALSE(fs::is_symlink(dir / "runtime.json"));
        EXPECT_EQ(fs::status(dir / "runtime.json").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace calvorinth
