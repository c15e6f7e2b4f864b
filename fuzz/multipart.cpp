// Upload bodies from the page through the multipart reader, fed in pieces whose sizes the input
// chooses: the reader must never hand out more bytes than came in, must pair every part's
// beginning with at most one end, and must give the same parts whatever the pieces.

#include "expect.hpp"
#include "multipart.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using calvorinth::bridge::MultipartPart;
using calvorinth::bridge::MultipartReader;

struct Result {
    std::vector<std::string> parts;  // name, filename and data of each part
    std::size_t ends = 0;
    bool ok = true;
    bool complete = false;
};

Result run(std::string_view body, std::size_t piece) {
    Result result;
    std::size_t begun = 0;
    MultipartReader reader("xyzBOUND",
                           {[&](const MultipartPart& p) {
                                FUZZ_EXPECT(result.ends == begun);  // the previous part has ended
                                ++begun;
                                result.parts.push_back(p.name + "\n" + p.filename.value_or("-") + "\n");
                            },
                            [&](std::string_view data) {
                                FUZZ_EXPECT(!result.parts.empty());
                                result.parts.back().append(data);
                            },
                            [&] {
                                FUZZ_EXPECT(result.ends + 1 == begun);
                                ++result.ends;
                            }});
    for (std::size_t at = 0; at < body.size() && result.ok; at += piece) result.ok = reader.feed(body.substr(at, piece));
    result.complete = reader.complete();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 97;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Result whole = run(body, body.size() + 1);
    const Result pieces = run(body, piece);
    std::size_t out = 0;
    for (const auto& p : whole.parts) out += p.size();
    FUZZ_EXPECT(whole.ok == pieces.ok);
    if (whole.ok) {
        FUZZ_EXPECT(whole.parts == pieces.parts);
        FUZZ_EXPECT(whole.complete == pieces.complete);
        FUZZ_EXPECT(out <= body.size() + whole.parts.size() * 3);  // names and filenames come from the body too
    }
    return 0;
}
