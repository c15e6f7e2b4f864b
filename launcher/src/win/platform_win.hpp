#pragma once
#include "platform.hpp"

namespace calvorinth::launcher::win {

// The real Windows platform of Calvorinth.exe.
class WindowsPlatform final : public Platform {
public:
    std::string environment(std::string_view name) override;
    Result<std::filesystem::path> executablePath() override;
    unsigned long processId() override;
    std::string_view embeddedPackage() override;
    int box(std::string_view text, unsigned flags) override;
    Result<std::unique_ptr<AppendFile>> openAppend(const std::filesystem::path& path) override;
    Error renameDirectory(const std::filesystem::path& from, const std::filesystem::path& to) override;
    long setUserRegistryString(std::string_view key, std::string_view name, std::string_view value) override;
    Error startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) override;
    std::unique_ptr<StartupLock> createStartupLock() override;
    bool tcpConnects(std::string_view host, int port, std::chrono::milliseconds timeout) override;
    Result<HttpReply> http(const HttpRequest& request) override;
    void runTray(const std::filesystem::path& executableDirectory, const std::filesystem::path& stateDirectory,
                 BridgeChild& bridge) override;
};

}  // namespace calvorinth::launcher::win
