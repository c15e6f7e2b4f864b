#pragma once
// The platform seam with scripted answers, for the core's tests. Files are real (a temporary
// folder); message boxes, registry, relaunches and the lock are recorded; HTTP goes to a
// loopback test server when one is set.

#include "platform.hpp"

#include "local_http.hpp"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace calvorinth::launcher::test {

struct Box {
    std::string text;
    unsigned flags;
};

struct RegistryWrite {
    std::string key, name, value;
};

class FakeLock : public StartupLock {
public:
    FakeLock(std::vector<std::string>& events, bool grant) : events_(events), grant_(grant) {}
    ~FakeLock() override { events_.push_back("lock closed"); }
    bool acquire(std::chrono::milliseconds) override {
        events_.push_back(grant_ ? "lock acquired" : "lock busy");
        return grant_;
    }
    void release() override { events_.push_back("lock released"); }

private:
    std::vector<std::string>& events_;
    bool grant_;
};

class FakePlatform : public Platform {
public:
    std::map<std::string, std::string> env;
    std::filesystem::path executable;
    unsigned long pid = 4242;
    std::string package;
    std::deque<int> answers;  // for questions; an empty queue answers No (7), other boxes OK (1)
    std::vector<Box> boxes;
    std::vector<RegistryWrite> registry;
    long registryFailure = 0;  // returned by every registry write when not 0
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> detached;
    std::vector<std::string> events;  // lock, http and tray calls, in order
    bool lockCreatable = true, lockGranted = true;
    bool portTaken = false;
    int serverPort = 0;  // where http() goes (the URL's host is ignored)
    std::function<Result<HttpReply>(const HttpRequest&)> httpHandler;
    std::function<void(BridgeChild&)> tray;

    std::string environment(std::string_view name) override {
        auto it = env.find(std::string(name));
        return it == env.end() ? "" : it->second;
    }
    Result<std::filesystem::path> executablePath() override { return executable; }
    unsigned long processId() override { return pid; }
    std::string_view embeddedPackage() override { return package; }

    int box(std::string_view text, unsigned flags) override {
        boxes.push_back({std::string(text), flags});
        if (flags != 292) return 1;
        if (answers.empty()) return 7;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    Result<std::unique_ptr<AppendFile>> openAppend(const std::filesystem::path& path) override;
    Error renameDirectory(const std::filesystem::path& from, const std::filesystem::path& to) override;

    long setUserRegistryString(std::string_view key, std::string_view name, std::string_view value) override {
        if (registryFailure) return registryFailure;
        registry.push_back({std::string(key), std::string(name), std::string(value)});
        return 0;
    }

    Error startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
        detached.emplace_back(program, arguments);
        return std::nullopt;
    }

    std::unique_ptr<StartupLock> createStartupLock() override {
        if (!lockCreatable) return nullptr;
        return std::make_unique<FakeLock>(events, lockGranted);
    }

    bool tcpConnects(std::string_view, int port, std::chrono::milliseconds) override {
        events.push_back("port probe " + std::to_string(port));
        return portTaken;
    }

    Result<HttpReply> http(const HttpRequest& request) override {
        events.push_back(request.method + " " + request.url);
        if (httpHandler) return httpHandler(request);
        if (serverPort == 0) return Failed{"connection refused"};
        return loopbackRequest(request, serverPort);
    }

    void runTray(const std::filesystem::path&, const std::filesystem::path&, BridgeChild& bridge) override {
        events.push_back("tray");
        if (tray) tray(bridge);
    }
};

}  // namespace calvorinth::launcher::test
