#include "http_win.hpp"

#include "text_win.hpp"

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace calvorinth::launcher::win {

namespace {

class Handle {
public:
    explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_) ::WinHttpCloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

Failed lastError(const char* what) {
    DWORD code = ::GetLastError();
    return Failed{std::string(what) + ": " + errorMessage(code, ::GetModuleHandleW(L"winhttp.dll")) + " (WinHTTP " +
                  std::to_string(code) + ")"};
}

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

}  // namespace

Result<HttpReply> winHttpRequest(const HttpRequest& request) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + request.timeout;
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return int(std::max<long long>(left, 1));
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
    if (!::WinHttpCrackUrl(url->c_str(), 0, 0, &parts)) return lastError("URL");
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const bool loopback = std::wstring(host, parts.dwHostNameLength) == L"127.0.0.1";

    std::wstring proxy = loopback ? std::wstring() : proxyFromEnvironment(secure);
    std::wstring bypass = noProxy();
    Handle session(proxy.empty()
                       ? ::WinHttpOpen(L"Calvorinth/1.19-rc1",
                                       loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                       : ::WinHttpOpen(L"Calvorinth/1.19-rc1", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                       bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0));
    if (!session) return lastError("WinHttpOpen");
    ::WinHttpSetTimeouts(session.get(), remaining(), remaining(), remaining(), remaining());
    Handle connection(::WinHttpConnect(session.get(), host, parts.nPort, 0));
    if (!connection) return lastError("WinHttpConnect");
    auto method = wide(request.method);
    Handle exchange(::WinHttpOpenRequest(connection.get(), method->c_str(), target.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         secure ? WINHTTP_FLAG_SECURE : 0));
    if (!exchange) return lastError("WinHttpOpenRequest");
    DWORD redirects = request.followRedirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                              : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(exchange.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
        auto line = wide(name + ": " + value);
        if (!line) return Failed{"invalid header"};
        headers += *line + L"\r\n";
    }
    if (!::WinHttpSendRequest(exchange.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              DWORD(headers.size()), const_cast<char*>(request.body.data()), DWORD(request.body.size()),
                              DWORD(request.body.size()), 0)) {
        return lastError("request");
    }
    if (!::WinHttpReceiveResponse(exchange.get(), nullptr)) return lastError("response");

    HttpReply reply;
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return lastError("status");
    }
    reply.status = int(status);
    std::vector<char> buffer(64 * 1024);
    while (reply.body.size() < request.bodyLimit) {
        if (Clock::now() >= deadline) return Failed{"response: the operation timed out"};
        int left = remaining();
        ::WinHttpSetTimeouts(session.get(), left, left, left, left);
        ::WinHttpSetOption(exchange.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
        DWORD wanted = DWORD(std::min<std::size_t>(buffer.size(), request.bodyLimit - reply.body.size()));
        DWORD got = 0;
        if (!::WinHttpReadData(exchange.get(), buffer.data(), wanted, &got)) return lastError("response body");
        if (got == 0) break;
        reply.body.append(buffer.data(), got);
    }
    return reply;
}

}  // namespace calvorinth::launcher::win
