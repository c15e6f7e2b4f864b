// Input commands from the phone viewer through the desktop host's decoder, its validation and
// both input tables: a decoded command never came from an over-long body, and a valid one turns
// into records and events within the screen and the text limit.

#include "command.hpp"
#include "expect.hpp"
#include "input_records.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace calvorinth::desktop;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto command = decode_command(body);
    if (!command) return 0;
    FUZZ_EXPECT(size <= kInputBodyLimit);
    if (validate(*command)) return 0;
    FUZZ_EXPECT(command->x >= 0 && command->x <= 1 && command->y >= 0 && command->y <= 1);
    const auto records = input_records(*command);
    FUZZ_EXPECT(records.size() <= 2 * 2 * kTextLimit);  // a text's UTF-16 units, pressed and released
    for (const auto& record : records) FUZZ_EXPECT(record[0] <= 1 && record[1] == 0 && record[4] == 0);
    const int width = 1 + static_cast<int>(size % 4000), height = 1 + static_cast<int>((size / 7) % 3000);
    for (const auto& event : fake_events(*command, width, height)) {
        if (event.kind != FakeEvent::Kind::motion) continue;
        FUZZ_EXPECT(event.x >= 0 && event.x < width && event.y >= 0 && event.y < height);
    }
    return 0;
}
