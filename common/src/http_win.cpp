#include "common/win/http.hpp"

#include "common/win/system_library.hpp"
#include "common/win/text.hpp"

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace calvorinth::win {

namespace {

// winhttp.dll is not a KnownDLL: linked as an import it would be looked for beside the
// executable first (the Downloads folder). Its functions come from the System32 copy.
struct WinHttp {
    HMODULE module = nullptr;
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpOpenRequest) openRequest = nullptr;
    decltype(&::WinHttpCrackUrl) crackUrl = nullptr;
    decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&::WinHttpSetOption) setOption = nullptr;
    decltype(&::WinHttpSendRequest) sendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) queryHeaders = nullptr;
    decltype(&::WinHttpReadData) readData = nullptr;
    decltype(&::WinHttpCloseHandle) closeHandle = nullptr;

    bool complete() const {
        return open && connect && openRequest && crackUrl && setTimeouts && setOption && sendRequest &&
               receiveResponse && queryHeaders && readData && closeHandle;
    }
};

const WinHttp* winHttp() {
    static const WinHttp api = [] {
        WinHttp loaded;
        loaded.module = systemLibrary(L"winhttp.dll");
        if (!loaded.module) return loaded;
        systemFunction(loaded.module, "WinHttpOpen", loaded.open);
        systemFunction(loaded.module, "WinHttpConnect", loaded.connect);
        systemFunction(loaded.module, "WinHttpOpenRequest", loaded.openRequest);
        systemFunction(loaded.module, "WinHttpCrackUrl", loaded.crackUrl);
        systemFunction(loaded.module, "WinHttpSetTimeouts", loaded.setTimeouts);
        systemFunction(loaded.module, "WinHttpSetOption", loaded.setOption);
        systemFunction(loaded.module, "WinHttpSendRequest", loaded.sendRequest);
        systemFunction(loaded.module, "WinHttpReceiveResponse", loaded.receiveResponse);
        systemFunction(loaded.module, "WinHttpQueryHeaders", loaded.queryHeaders);
        systemFunction(loaded.module, "WinHttpReadData", loaded.readData);
        systemFunction(loaded.module, "WinHttpCloseHandle", loaded.closeHandle);
        return loaded;
    }();
    return api.complete() ? &api : nullptr;
}

class Handle {
public:
    explicit Handle(const WinHttp& api, HINTERNET handle = nullptr) : api_(api), handle_(handle) {}
    ~Handle() {
        if (handle_) api_.closeHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    const WinHttp& api_;
    HINTERNET handle_;
};

// One exchange, shared by the caller and the thread that performs it. WinHTTP's own time-outs
// count per operation, so a server that trickles its headers or body could stretch a blocking
// exchange far past its limit. The caller waits only until the whole exchange's deadline;
// then it closes the request handle, which ends the blocked call (on Windows at once), and
// returns without waiting for the thread.
struct Exchange {
    explicit Exchange(const WinHttp& api, HttpRequest request) : api(api), request(std::move(request)) {}
    const WinHttp& api;
    const HttpRequest request;

    std::mutex mutex;
    std::condition_variable changed;
    HINTERNET handle = nullptr;  // the request handle while open; whoever closes it clears it
    const char* stage = "request";
    bool abandoned = false;
    std::optional<Result<HttpReply>> result;

    void open(HINTERNET opened) {
        std::lock_guard lock(mutex);
        if (abandoned) {
            api.closeHandle(opened);
            return;
        }
        handle = opened;
    }
    HINTERNET current() {
        std::lock_guard lock(mutex);
        return handle;
    }
    void enter(const char* next) {
        std::lock_guard lock(mutex);
        stage = next;
    }
    void close() {
        std::lock_guard lock(mutex);
        if (handle) api.closeHandle(handle);
        handle = nullptr;
    }
    void finish(Result<HttpReply> outcome) {
        close();
        std::lock_guard lock(mutex);
        result = std::move(outcome);
        changed.notify_all();
    }
};

Failed winHttpError(const char* what, DWORD code) {
    return Failed{std::string(what) + ": " + errorMessage(code, winHttp()->module) + " (WinHTTP " +
                  std::to_string(code) + ")"};
}

Failed lastError(const char* what) { return winHttpError(what, ::GetLastError()); }

std::wstring environment(const wchar_t* name) {
    wchar_t buffer[2048];
    DWORD n = ::GetEnvironmentVariableW(name, buffer, DWORD(std::size(buffer)));
    return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : std::wstring();
}

// The standard proxy variables, as WinHTTP's named-proxy form ("host:port").
std::wstring proxyFromEnvironment(bool secure) {
    std::wstring proxy = secure ? environment(L"HTTPS_PROXY") : environment(L"HTTP_PROXY");
    if (proxy.empty()) proxy = secure ? environment(L"https_proxy") : environment(L"http_proxy");
    if (auto scheme = proxy.find(L"://"); scheme != std::wstring::npos) proxy = proxy.substr(scheme + 3);
    while (!proxy.empty() && proxy.back() == L'/') proxy.pop_back();
    return proxy;
}

std::wstring noProxy() {
    std::wstring list = environment(L"NO_PROXY");
    if (list.empty()) list = environment(L"no_proxy");
    std::replace(list.begin(), list.end(), L',', L';');
    return list;
}

// The exchange itself, blocking, on its own thread.
Result<HttpReply> perform(Exchange& exchange, std::chrono::steady_clock::time_point deadline) {
    const WinHttp& api = exchange.api;
    const HttpRequest& request = exchange.request;
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return int(std::clamp<long long>(left.count(), 1, INT_MAX));
    };

    auto url = wide(request.url);
    if (!url) return Failed{"invalid URL"};
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256], path[2048];
    parts.lpszHostName = host;
    parts.dwHostNameLength = DWORD(std::size(host));
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = DWORD(std::size(path));
    parts.dwSchemeLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!api.crackUrl(url->c_str(), 0, 0, &parts)) return lastError("URL");
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const bool loopback = std::wstring(host, parts.dwHostNameLength) == L"127.0.0.1";

    std::wstring proxy = loopback ? std::wstring() : proxyFromEnvironment(secure);
    std::wstring bypass = noProxy();
    Handle session(api, proxy.empty()
                            ? api.open(L"Calvorinth/1.19-rc1",
                                       loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                            : api.open(L"Calvorinth/1.19-rc1", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                       bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0));
    if (!session) return lastError("WinHttpOpen");
    api.setTimeouts(session.get(), remaining(), remaining(), remaining(), remaining());
    Handle connection(api, api.connect(session.get(), host, parts.nPort, 0));
    if (!connection) return lastError("WinHttpConnect");
    auto method = wide(request.method);
    HINTERNET opened = api.openRequest(connection.get(), method->c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!opened) return lastError("WinHttpOpenRequest");
    exchange.open(opened);
    HINTERNET handle = exchange.current();
    if (!handle) return Failed{"cancelled"};
    DWORD redirects = request.followRedirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                              : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    api.setOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
        auto line = wide(name + ": " + value);
        if (!line) return Failed{"invalid header"};
        headers += *line + L"\r\n";
    }
    if (!api.sendRequest(handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                         DWORD(headers.size()), const_cast<char*>(request.body.data()), DWORD(request.body.size()),
                         DWORD(request.body.size()), 0)) {
        return lastError("request");
    }
    exchange.enter("response");
    if (!api.receiveResponse(handle, nullptr)) return lastError("response");

    HttpReply reply;
    DWORD status = 0, size = sizeof status;
    if (!api.queryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return lastError("status");
    }
    reply.status = int(status);
    exchange.enter("response body");
    std::vector<char> buffer(64 * 1024);
    while (reply.bodySize < request.bodyLimit) {
        int left = remaining();
        api.setOption(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
        DWORD wanted = DWORD(std::min<std::uint64_t>(buffer.size(), request.bodyLimit - reply.bodySize));
        DWORD got = 0;
        if (!api.readData(handle, buffer.data(), wanted, &got)) return lastError("response body");
        if (got == 0) break;
        reply.bodySize += got;
        if (!request.sink) {
            reply.body.append(buffer.data(), got);
        } else if (Error error = request.sink(std::string_view(buffer.data(), got))) {
            return Failed{*error};
        }
    }
    return reply;
}

}  // namespace

Result<HttpReply> winHttpRequest(const HttpRequest& request) {
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    const WinHttp* api = winHttp();
    if (!api) return Failed{"winhttp.dll: " + errorMessage(::GetLastError())};

    auto exchange = std::make_shared<Exchange>(*api, request);
    try {
        std::thread([exchange, deadline] { exchange->finish(perform(*exchange, deadline)); }).detach();
    } catch (const std::system_error& error) {
        return Failed{error.what()};
    }
    std::unique_lock lock(exchange->mutex);
    if (exchange->changed.wait_until(lock, deadline, [&] { return exchange->result.has_value(); })) {
        return std::move(*exchange->result);
    }
    // Time is up: the exchange is given up where it stands.
    exchange->abandoned = true;
    if (exchange->handle) api->closeHandle(exchange->handle);
    exchange->handle = nullptr;
    return winHttpError(exchange->stage, ERROR_WINHTTP_TIMEOUT);
}

}  // namespace calvorinth::win
