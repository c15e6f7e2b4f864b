#include "adbd_services.hpp"

#include "adbd_child.hpp"
#include "host_commands.hpp"
#include "phone_tools.hpp"

#include "common/temporary_folder.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace calvorinth::phonesim::adbd {
namespace {

namespace fs = std::filesystem;

// Install sessions of `cmd package install-create/-write/-commit`, kept until committed or
// abandoned: their options and the APKs written so far.
struct InstallSession {
    std::vector<std::string> options;
    std::shared_ptr<TemporaryFolder> folder;
    std::vector<fs::path> files;
};
std::mutex g_sessions_mutex;
std::map<int, InstallSession> g_sessions;
int g_next_session = 1'000'001;

constexpr std::uint64_t kApkLimit = 512ull << 20;
constexpr std::size_t kSessionFiles = 64;

// `exec:cmd package install…`, as adb streams installs to a device that has `cmd`: the APK
// bytes arrive on the stream, the package manager's answer goes back ("Success", "Failure […]",
// or its exception). The install itself is our command's, so the phone's state and faults are
// the same either way.
class InstallStream : public Stream {
public:
    InstallStream(std::shared_ptr<Transport> t, std::uint32_t local, std::uint32_t remote, std::vector<std::string> words)
        : Stream(std::move(t), local, remote), words_(std::move(words)) {}

    void start() override {
        // words_: cmd package SUBCOMMAND [options…]
        const std::string& command = words_[2];
        std::vector<std::string> options;
        std::string name = "base.apk";
        std::vector<std::string> positional;
        for (std::size_t i = 3; i < words_.size(); ++i) {
            const std::string& w = words_[i];
            if (w == "-S" && i + 1 < words_.size()) {
                size_ = std::strtoull(words_[++i].c_str(), nullptr, 10);
            } else if (install_option_with_value(w) && i + 1 < words_.size()) {
                options.push_back(w);
                options.push_back(words_[++i]);
            } else if (w.size() > 1 && w[0] == '-') {
                options.push_back(w);
            } else {
                positional.push_back(w);
            }
        }
        // The package manager refuses an option it does not know, naming its own command.
        if (command == "install" || command == "install-create") {
            for (const auto& o : options) {
                if (o[0] == '-' && !install_option(o) && !install_option_with_value(o)) {
                    return answer(pm_option_exception(command, o));
                }
            }
        }
        if (command == "install") {
            if (size_ > kApkLimit) return answer("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
            options_ = options;
            single_folder_.emplace(fs::temp_directory_path(), "phone-sim-adbd-install-");
            return receive(single_folder_->path() / "base.apk");
        }
        if (command == "install-create") {
            std::lock_guard lock(g_sessions_mutex);
            const int id = g_next_session++;
            g_sessions[id] = InstallSession{
                options, std::make_shared<TemporaryFolder>(fs::temp_directory_path(), "phone-sim-adbd-session-"), {}};
            return answer("Success: created install session [" + std::to_string(id) + "]\n");
        }
        const int id = positional.empty() ? -1 : std::atoi(positional[0].c_str());
        fs::path folder;
        {
            std::lock_guard lock(g_sessions_mutex);
            auto it = g_sessions.find(id);
            if (it == g_sessions.end()) {
                return answer("Failure [java.lang.SecurityException: Caller has no access to session " +
                              std::to_string(id) + "]\n");
            }
            folder = it->second.folder->path();
            if (command == "install-write" && it->second.files.size() >= kSessionFiles)
                return answer("Failure [too many files]\n");
        }
        if (command == "install-write") {
            session_ = id;
            // The split's name, reduced to the characters a file name may safely hold.
            if (positional.size() >= 2) name = positional[1];
            std::string safe;
            for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ? c : '_';
            if (safe.empty() || safe[0] == '.') safe = "split_" + safe;
            if (size_ > kApkLimit) return answer("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
            return receive(folder / safe);
        }
        if (command == "install-commit" || command == "install-abandon") {
            InstallSession session;
            {
                std::lock_guard lock(g_sessions_mutex);
                session = g_sessions[id];
                g_sessions.erase(id);
            }
            // The install takes its time: off the transport's reader.
            auto self = std::static_pointer_cast<InstallStream>(shared_from_this());
            std::thread([self, session, commit = command == "install-commit"]() mutable {
                std::string reply = "Success\n";
                if (commit) {
                    std::vector<std::string> argv{"install-multiple"};
                    argv.insert(argv.end(), session.options.begin(), session.options.end());
                    for (const auto& f : session.files) argv.push_back(f.string());
                    reply = self->run_install(argv, true);
                }
                session.folder.reset();
                self->answer(reply);
            }).detach();
            return;
        }
        answer("Unknown command: " + command + "\n");
    }

protected:
    bool consume(std::string_view data) override {
        if (!out_.is_open()) return true;
        const std::size_t n = std::min<std::uint64_t>(data.size(), size_ - received_);
        out_.write(data.data(), std::streamsize(n));
        received_ += n;
        if (received_ == size_) complete();
        return true;
    }

private:
    void receive(const fs::path& file) {
        file_ = file;
        out_.open(file, std::ios::binary | std::ios::trunc);
        if (!out_) return answer("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
        if (size_ == 0) complete();
    }

    void complete() {
        out_.close();
        if (session_ >= 0) {
            {
                std::lock_guard lock(g_sessions_mutex);
                auto it = g_sessions.find(session_);
                if (it != g_sessions.end()) it->second.files.push_back(file_);
            }
            return answer("Success: streamed " + std::to_string(size_) + " bytes\n");
        }
        std::vector<std::string> argv{"install"};
        argv.insert(argv.end(), options_.begin(), options_.end());
        argv.push_back(file_.string());
        answer(run_install(argv, false));
    }

    // Our command's install, and the package manager's answer in it.
    std::string run_install(const std::vector<std::string>& words, bool multiple) {
        const AdbdOptions& o = transport_->options();
        std::vector<std::string> argv{o.adb, "-s", o.serial};
        argv.insert(argv.end(), words.begin(), words.end());
        std::string out, err;
        const int status = run_collect(argv, out, &err);
        if (status < 0) return "Failure [INSTALL_FAILED_INTERNAL_ERROR]\n";
        if (status == 0) return "Success\n";
        // "adb: failed to install F: REASON" or "adb: failed to finalize session\nREASON".
        std::string reason = err;
        if (multiple) {
            reason.erase(0, reason.find('\n') + 1);
        } else if (auto at = reason.find(": ", reason.find(" install ")); at != std::string::npos) {
            reason.erase(0, at + 2);
        }
        while (reason.size() >= 2 && reason.ends_with("\n\n")) reason.pop_back();
        return reason.empty() ? "Failure [INSTALL_FAILED_INTERNAL_ERROR]\n" : reason;
    }

    void answer(const std::string& text) {
        if (out_.is_open()) out_.close();
        send(text);
        finish();
    }

    const std::vector<std::string> words_;
    std::vector<std::string> options_;
    std::uint64_t size_ = 0, received_ = 0;
    int session_ = -1;
    std::optional<TemporaryFolder> single_folder_;  // a single install's APK, gone with the stream
    fs::path file_;
    std::ofstream out_;
};

}  // namespace

std::vector<std::string> shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < line.size()) word += line[++i];
            else word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::shared_ptr<Stream> install_stream(std::shared_ptr<Transport> transport, std::uint32_t local, std::uint32_t remote,
                                       std::vector<std::string> words) {
    return std::make_shared<InstallStream>(std::move(transport), local, remote, std::move(words));
}

}  // namespace calvorinth::phonesim::adbd
