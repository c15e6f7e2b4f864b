#include "runtime_file.hpp"

#include "common/atomic_file.hpp"
#include "common/json.hpp"
#include "constants.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace calvorinth::bridge {
namespace fs = std::filesystem;

std::error_code write_runtime_file(const fs::path& state_dir, long pid, const std::string& token) {
    json::object contents{{"pid", pid}, {"token", token}, {"version", kAppVersion}};
    return write_file_atomic(state_dir / "runtime.json", to_json_text(contents), state_dir / "runtime.tmp");
}

bool remove_runtime_file(const fs::path& state_dir, long pid) {
    const fs::path file = state_dir / "runtime.json";
    std::string text;
    if (!read_file(file, text, 1 << 20)) return false;
    json::value parsed;
    if (parse_json(text, parsed) || !parsed.is_object()) return false;
    const json::value* written = parsed.get_object().if_contains("pid");
    if (!written || !written->is_int64() || written->get_int64() != pid) return false;
    std::error_code ec;
    return fs::remove(file, ec);
}

long current_process_id() {
#ifdef _WIN32
    return long(GetCurrentProcessId());
#else
    return long(getpid());
#endif
}

}  // namespace calvorinth::bridge
