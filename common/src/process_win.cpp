// Child processes on Windows: CreateProcessW without a console window, overlapped named pipes
// on stream handles (anonymous pipes cannot do overlapped I/O), the exit seen through an object
// handle.
#include "common/process.hpp"

#include "common/path_text.hpp"
#include "common/random.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <boost/asio/write.hpp>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace calvorinth {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using boost::system::error_code;
using Stream = asio::windows::stream_handle;

[[noreturn]] void throw_windows_error(const std::string& what, DWORD error = ::GetLastError()) {
    throw std::system_error(int(error), std::system_category(), what);
}

[[noreturn]] void throw_invalid(const std::string& what) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), what);
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) {
        if (handle_) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (size <= 0) throw_invalid("text is not valid UTF-8");
    std::wstring wide(std::size_t(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Handles the child inherits; PROC_THREAD_ATTRIBUTE_HANDLE_LIST keeps it from getting others.
SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

struct PipeEnds {
    Handle parent;  // overlapped, not inherited
    Handle child;   // synchronous, as children expect
};

PipeEnds make_pipe(bool child_writes) {
    static std::atomic<unsigned long> serial{0};
    // A fresh random name, and FIRST_PIPE_INSTANCE: nobody else can have made this pipe first.
    std::wstring name = L"\\\\.\\pipe\\calvorinth-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++serial) + L"-" + widen(secure_hex(8));
    constexpr DWORD buffer_size = 64 * 1024;
    DWORD open_mode = (child_writes ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                      FILE_FLAG_FIRST_PIPE_INSTANCE;
    DWORD pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    PipeEnds ends;
    ends.parent =
        Handle(::CreateNamedPipeW(name.c_str(), open_mode, pipe_mode, 1, buffer_size, buffer_size, 0, nullptr));
    if (!ends.parent.get()) throw_windows_error("CreateNamedPipeW");
    SECURITY_ATTRIBUTES attributes = inheritable();
    ends.child = Handle(::CreateFileW(name.c_str(), child_writes ? GENERIC_WRITE : GENERIC_READ, 0, &attributes,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!ends.child.get()) throw_windows_error("CreateFileW (pipe)");
    return ends;
}

Handle open_null_device() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    Handle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null.get()) throw_windows_error("CreateFileW (NUL)");
    return null;
}

Handle open_for_append(const fs::path& path) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
    Handle file(::CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.get()) throw_windows_error("cannot open " + path_utf8(path));
    return file;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The parent's environment with each addition replacing a variable of the same name (any case),
// as a CREATE_UNICODE_ENVIRONMENT block.
std::wstring environment_block(const ProcessOptions& options) {
    std::vector<std::pair<std::wstring, std::wstring>> additions;
    for (const auto& [name, value] : options.environment) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
            throw_invalid("invalid environment variable name or value");
        }
        additions.emplace_back(widen(name), widen(value));
    }
    std::wstring block;
    wchar_t* inherited = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = inherited; entry && *entry; entry += std::wcslen(entry) + 1) {
        std::wstring text(entry);
        // Names may start with '=' (the per-drive directories "=C:=C:\..."), so look from 1.
        std::wstring name = text.substr(0, text.find(L'=', 1));
        bool replaced = std::any_of(additions.begin(), additions.end(),
                                    [&](const auto& addition) { return same_name(name, addition.first); });
        if (!replaced) block.append(text).push_back(L'\0');
    }
    if (inherited) ::FreeEnvironmentStringsW(inherited);
    for (const auto& [name, value] : additions) block.append(name).append(L"=").append(value).push_back(L'\0');
    if (block.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

class AttributeList {
public:
    explicit AttributeList(const std::vector<HANDLE>& handles) : handles_(handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            throw_windows_error("InitializeProcThreadAttributeList");
        }
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DWORD error = ::GetLastError();
            ::DeleteProcThreadAttributeList(list_);
            throw_windows_error("UpdateProcThreadAttribute", error);
        }
    }
    ~AttributeList() { ::DeleteProcThreadAttributeList(list_); }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;  // must outlive the list
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct OutputPipe {
    explicit OutputPipe(const asio::any_io_executor& executor) : pipe(executor) {}
    Stream pipe;
    bool ended = false;            // a read returned end of stream; later reads do too
    std::size_t left_at_exit = 0;  // bytes the child left in the pipe, still to be read

    // After the exit only what is in the pipe now belongs to the child; a grandchild may keep
    // writing, but that is not waited for.
    void measure_leftover() {
        DWORD waiting = 0;
        bool known = pipe.is_open() && ::PeekNamedPipe(pipe.native_handle(), nullptr, 0, nullptr, &waiting, nullptr);
        left_at_exit = known ? waiting : 0;
        error_code ignored;
        pipe.cancel(ignored);  // a pending read switches to draining (see read_output)
    }
};

// Everything the exit watcher needs, kept alive by its pending wait.
struct Shared {
    explicit Shared(const asio::any_io_executor& executor)
        : process(executor),
          input(std::make_shared<Stream>(executor)),
          out(executor),
          err(executor),
          ended_signal(executor, asio::steady_timer::time_point::max()) {}

    DWORD pid = 0;
    asio::windows::object_handle process;  // open until destruction, so the pid stays ours
    std::shared_ptr<Stream> input;         // shared with the coroutine feeding `input`
    OutputPipe out, err;
    std::optional<int> status;
    asio::steady_timer ended_signal;  // wait() parks here; cancelled once the exit is known

    void record_exit() {
        DWORD code = DWORD(-1);
        ::GetExitCodeProcess(process.native_handle(), &code);
        status = int(code);
        out.measure_leftover();
        err.measure_leftover();
        ended_signal.cancel();
    }

    void poll() {
        if (!status && ::WaitForSingleObject(process.native_handle(), 0) == WAIT_OBJECT_0) record_exit();
    }

    void kill_and_reap() {
        if (status) return;
        ::TerminateProcess(process.native_handle(), 1);
        ::WaitForSingleObject(process.native_handle(), INFINITE);
        record_exit();
    }
};

void watch_exit(const std::shared_ptr<Shared>& shared) {
    shared->process.async_wait([shared](const error_code& ec) {
        if (!ec && !shared->status) shared->record_exit();
    });
}

asio::awaitable<void> feed_input(std::shared_ptr<Stream> pipe, std::string bytes) {
    // A child that exits without reading everything is no error of ours.
    co_await asio::async_write(*pipe, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    error_code ignored;
    pipe->close(ignored);
}

bool end_of_stream(const error_code& ec) {
    return !ec || ec == asio::error::eof || ec == asio::error::broken_pipe;
}

// Reads until end of stream or, once the child has ended, until what it left in the pipe is
// read: a grandchild that inherited the pipe must not keep the reader waiting.
asio::awaitable<std::size_t> read_output(std::shared_ptr<Shared> shared, OutputPipe& output,
                                         asio::mutable_buffer buffer) {
    if (output.ended || !output.pipe.is_open() || buffer.size() == 0) co_return 0;
    if (!shared->status) {
        auto [ec, n] = co_await output.pipe.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
        if (n > 0) co_return n;
        if (end_of_stream(ec)) {
            output.ended = true;
            co_return 0;
        }
        if (ec != asio::error::operation_aborted || !shared->status) throw boost::system::system_error(ec);
    }
    if (output.left_at_exit == 0) {
        output.ended = true;
        co_return 0;
    }
    // Those bytes are in the pipe already, so this read completes at once.
    auto [ec, n] = co_await output.pipe.async_read_some(asio::buffer(buffer, output.left_at_exit),
                                                        asio::as_tuple(asio::use_awaitable));
    output.left_at_exit -= n;
    if (n == 0) output.ended = true;
    co_return n;
}

class WindowsChild final : public ChildProcess {
public:
    explicit WindowsChild(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    ~WindowsChild() override {
        shared_->kill_and_reap();
        error_code ignored;
        shared_->input->close(ignored);
        shared_->out.pipe.close(ignored);
        shared_->err.pipe.close(ignored);
        shared_->process.close(ignored);
    }

    long pid() const override { return long(shared_->pid); }

    bool running() override {
        shared_->poll();
        return !shared_->status;
    }

    void kill() override {
        if (!shared_->status) ::TerminateProcess(shared_->process.native_handle(), 1);
    }

    asio::awaitable<int> wait() override {
        auto shared = shared_;
        shared->poll();
        if (!shared->status) {
            co_await shared->ended_signal.async_wait(asio::as_tuple(asio::use_awaitable));
            if (!shared->status) throw boost::system::system_error(asio::error::operation_aborted);
        }
        co_return *shared->status;
    }

    std::optional<int> exit_code() override {
        shared_->poll();
        return shared_->status;
    }

    asio::awaitable<std::size_t> read_stdout(asio::mutable_buffer buffer) override {
        return read_output(shared_, shared_->out, buffer);
    }

    asio::awaitable<std::size_t> read_stderr(asio::mutable_buffer buffer) override {
        return read_output(shared_, shared_->err, buffer);
    }

    asio::awaitable<void> write_stdin(asio::const_buffer buffer) override {
        auto pipe = shared_->input;
        if (!pipe->is_open()) throw boost::system::system_error(asio::error::bad_descriptor);
        co_await asio::async_write(*pipe, buffer, asio::use_awaitable);
    }

    void close_stdin() override {
        error_code ignored;
        shared_->input->close(ignored);
    }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const asio::any_io_executor& executor,
                                                  const ProcessOptions& options) {
    using Sink = ProcessOptions::Sink;

    // A relative path with a directory part means the parent's directory, not the child's; a
    // bare name is looked up by CreateProcessW's own search.
    fs::path program = options.program;
    if (program.is_relative() && program.has_parent_path()) program = fs::absolute(program);
    const std::string what = "cannot start " + path_utf8(program);
    std::string command_line = quote_windows_argument(path_utf8(program));
    for (const auto& argument : options.arguments) {
        if (has_nul(argument)) throw_invalid(what + ": argument holds a NUL byte");
        command_line += ' ' + quote_windows_argument(argument);
    }
    std::wstring wide_command_line = widen(command_line);
    std::wstring environment;
    if (!options.environment.empty()) environment = environment_block(options);
    std::wstring application = program.has_parent_path() ? program.wstring() : std::wstring();
    std::wstring directory = options.working_directory.empty() ? std::wstring() : options.working_directory.wstring();

    Handle null_device, file;
    auto null = [&] {
        if (!null_device.get()) null_device = open_null_device();
        return null_device.get();
    };
    PipeEnds input, out, err;
    HANDLE child_input = nullptr;
    if (options.input || options.stdin_pipe) {
        input = make_pipe(false);
        child_input = input.child.get();
    } else {
        child_input = null();
    }
    if (options.stdout_sink == Sink::file || options.stderr_sink == Sink::file) {
        file = open_for_append(options.output_file);
    }
    auto child_output = [&](Sink sink, PipeEnds& pipe) -> HANDLE {
        switch (sink) {
        case Sink::pipe:
            pipe = make_pipe(true);
            return pipe.child.get();
        case Sink::discard:
            return null();
        case Sink::file:
            return file.get();
        }
        return null();
    };
    HANDLE child_stdout = child_output(options.stdout_sink, out);
    HANDLE child_stderr = child_output(options.stderr_sink, err);

    std::vector<HANDLE> inherited;  // each once: a repeated handle makes CreateProcessW fail
    for (HANDLE handle : {child_input, child_stdout, child_stderr}) {
        if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) inherited.push_back(handle);
    }
    AttributeList attributes(inherited);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = child_input;
    startup.StartupInfo.hStdOutput = child_stdout;
    startup.StartupInfo.hStdError = child_stderr;
    startup.lpAttributeList = attributes.get();

    auto shared = std::make_shared<Shared>(executor);
    PROCESS_INFORMATION created{};
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (!::CreateProcessW(application.empty() ? nullptr : application.c_str(), wide_command_line.data(), nullptr,
                          nullptr, TRUE, flags, environment.empty() ? nullptr : environment.data(),
                          directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &created)) {
        throw_windows_error(what);
    }
    ::CloseHandle(created.hThread);
    shared->pid = created.dwProcessId;
    Handle process(created.hProcess);
    try {
        shared->process.assign(process.get());
        process.release();
        if (input.parent.get()) {
            shared->input->assign(input.parent.get());
            input.parent.release();
        }
        if (out.parent.get()) {
            shared->out.pipe.assign(out.parent.get());
            out.parent.release();
        }
        if (err.parent.get()) {
            shared->err.pipe.assign(err.parent.get());
            err.parent.release();
        }
    } catch (...) {
        HANDLE handle = process.get() ? process.get() : shared->process.native_handle();
        ::TerminateProcess(handle, 1);
        ::WaitForSingleObject(handle, INFINITE);
        throw;
    }
    // The child's ends close with `input`, `out`, `err`, `file` and `null_device` on return, so
    // end of stream can come.

    watch_exit(shared);
    if (options.input) asio::co_spawn(executor, feed_input(shared->input, *options.input), asio::detached);
    return std::make_unique<WindowsChild>(std::move(shared));
}

}  // namespace calvorinth
