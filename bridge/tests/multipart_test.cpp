// The multipart reader: the same parts whatever the chunking of the body, and a clear refusal
// of malformed bodies.
#include "multipart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calvorinth::bridge {
namespace {

struct Seen {
    std::string name;
    std::optional<std::string> filename;
    std::string data;
    bool ended = false;
};

struct Outcome {
    std::vector<Seen> parts;
    bool ok = true;
    bool complete = false;
};

// Feeds `body` in pieces of `chunk` bytes (0: all at once).
Outcome read(const std::string& boundary, const std::string& body, std::size_t chunk = 0) {
    Outcome outcome;
    MultipartReader reader(boundary, {[&](const MultipartPart& p) { outcome.parts.push_back({p.name, p.filename, "", false}); },
                                      [&](std::string_view d) { outcome.parts.back().data.append(d); },
                                      [&] { outcome.parts.back().ended = true; }});
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(body.size(), 1) : chunk;
    for (std::size_t at = 0; at < body.size() && outcome.ok; at += step) outcome.ok = reader.feed(body.substr(at, step));
    outcome.complete = reader.complete();
    return outcome;
}

const std::string kBoundary = "----WebKitFormBoundaryx7Q2";

std::string part(const std::string& disposition, const std::string& data, const std::string& extra_headers = "") {
    return "--" + kBoundary + "\r\nContent-Disposition: " + disposition + "\r\n" + extra_headers + "\r\n" + data + "\r\n";
}

TEST(Multipart, PartsAreTheSameWhateverTheChunking) {
    // Data that holds CR, LF, dashes and most of a delimiter, but not all of it.
    const std::string tricky = "PK\x03\x04\r\n--" + kBoundary.substr(0, 10) + "\r\n\r\n--\r" + std::string(300, 'z');
    const std::string body = "preamble to ignore\r\n" +
                             part(R"(form-data; name="apk"; filename="base.apk")", tricky,
                                  "Content-Type: application/vnd.android.package-archive\r\n") +
                             part(R"(form-data; name="apk"; filename="split_config.xxhdpi.apk")", "") +
                             part(R"(form-data; name="note")", "plain field") + "--" + kBoundary + "--\r\nepilogue";
    for (std::size_t chunk : {0, 1, 2, 3, 7, 31, 32, 33, 64, 4096}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        const Outcome outcome = read(kBoundary, body, chunk);
        EXPECT_TRUE(outcome.ok);
        EXPECT_TRUE(outcome.complete);
        ASSERT_EQ(outcome.parts.size(), 3u);
        EXPECT_EQ(outcome.parts[0].name, "apk");
        EXPECT_EQ(outcome.parts[0].filename, "base.apk");
        EXPECT_EQ(outcome.parts[0].data, tricky);
        EXPECT_EQ(outcome.parts[1].filename, "split_config.xxhdpi.apk");
        EXPECT_EQ(outcome.parts[1].data, "");
        EXPECT_EQ(outcome.parts[2].filename, std::nullopt);
        EXPECT_EQ(outcome.parts[2].data, "plain field");
        for (const Seen& seen : outcome.parts) EXPECT_TRUE(seen.ended);
    }
}

TEST(Multipart, DispositionParameters) {
    struct Case {
        std::string disposition;
        std::string name;
        std::optional<std::string> filename;
    };
    const Case cases[] = {
        {R"(form-data; name="apk"; filename="a.apk")", "apk", "a.apk"},
        {R"(FORM-DATA;NAME=apk;FILENAME=b.APK)", "apk", "b.APK"},
        {R"(form-data; filename="we;ird \"name\".apk"; name="apk")", "apk", "we;ird \"name\".apk"},
        {R"(form-data; name="apk"; filename="")", "apk", ""},
        {R"(form-data; name="apk"; filename="Ünïcode.apk")", "apk", "Ünïcode.apk"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = read(kBoundary, part(c.disposition, "x") + "--" + kBoundary + "--");
        ASSERT_EQ(outcome.parts.size(), 1u) << c.disposition;
        EXPECT_EQ(outcome.parts[0].name, c.name) << c.disposition;
        EXPECT_EQ(outcome.parts[0].filename, c.filename) << c.disposition;
    }
}

TEST(Multipart, MalformedBodiesAreRefused) {
    const std::string close = "--" + kBoundary + "--";
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"text after a delimiter", "--" + kBoundary + "junk\r\nContent-Disposition: form-data; name=\"apk\"\r\n\r\nx\r\n" + close},
        {"no disposition", "--" + kBoundary + "\r\nContent-Type: text/plain\r\n\r\nx\r\n" + close},
        {"not form-data", part("attachment; name=\"apk\"", "x") + close},
        {"no name", part("form-data; filename=\"a.apk\"", "x") + close},
        {"unterminated quote", part("form-data; name=\"apk", "x") + close},
        {"two dispositions", "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nx\r\n" + close},
        {"header line without colon", "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\nbroken\r\n\r\nx\r\n" + close},
        {"header block over 8 KiB", "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Long: " +
                                        std::string(9000, 'h') + "\r\n\r\nx\r\n" + close},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk : {0, 5}) {
            const Outcome outcome = read(kBoundary, c.body, chunk);
            EXPECT_FALSE(outcome.ok) << c.what << ", chunk " << chunk;
            EXPECT_FALSE(outcome.complete) << c.what;
        }
    }
    // A body that stops before its closing delimiter is not complete.
    const Outcome cut = read(kBoundary, part("form-data; name=\"apk\"; filename=\"a.apk\"", "abc"));
    EXPECT_TRUE(cut.ok);
    EXPECT_FALSE(cut.complete);
    EXPECT_FALSE(cut.parts.at(0).ended);
}

TEST(Multipart, BoundaryFromTheContentType) {
    struct Case {
        std::string content_type;
        std::optional<std::string> boundary;
    };
    const Case cases[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundaryx7Q2", "----WebKitFormBoundaryx7Q2"},
        {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b'c\"", "a b'c"},
        {"multipart/mixed; boundary=xyz", "xyz"},
        {"application/json; boundary=xyz", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
        {"multipart/form-data; boundary=\"ends in space \"", std::nullopt},
        {"multipart/form-data; boundary=semi<colon>", std::nullopt},
        {"multipart/form-data; boundary=\"unterminated", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
}

}  // namespace
}  // namespace calvorinth::bridge
