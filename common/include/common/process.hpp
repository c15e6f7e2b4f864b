#pragma once
// Child processes on an Asio executor: one API, a POSIX and a Windows implementation
// (process_posix.cpp, process_win.cpp). Children never get a console window on Windows.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace calvorinth {

struct ProcessOptions {
    // Where a child's standard output and error go.
    enum class Sink {
        pipe,     // readable through read_stdout/read_stderr (run_to_completion captures it)
        discard,  // the null device
        file,     // appended to `output_file`
    };

    // A bare name is looked up on the search path; a relative path with a directory part is
    // taken from the parent's working directory.
    std::filesystem::path program;
    std::vector<std::string> arguments;  // not including the program itself
    // Standard input: `input` bytes are written (in the background, by the layer) and then the
    // pipe is closed; without `input` and without `stdin_pipe` it is the null device;
    // `stdin_pipe` keeps a writable pipe open.
    std::optional<std::string> input;
    bool stdin_pipe = false;
    Sink stdout_sink = Sink::pipe;
    Sink stderr_sink = Sink::pipe;
    std::filesystem::path output_file;  // for Sink::file; both streams append to it
    std::vector<std::pair<std::string, std::string>> environment;  // added to the parent's
    std::filesystem::path working_directory;                       // empty: the parent's
};

// A running (or ended) child. Destroying it kills the child if it still runs and waits for it,
// so no child ever outlives its owner.
class ChildProcess {
public:
    // Throws std::system_error when the program cannot be started.
    static std::unique_ptr<ChildProcess> start(const boost::asio::any_io_executor& executor,
                                               const ProcessOptions& options);
    virtual ~ChildProcess() = default;

    virtual long pid() const = 0;
    virtual bool running() = 0;
    // Forceful termination (SIGKILL / TerminateProcess); harmless when already ended.
    virtual void kill() = 0;
    // Completes when the child has ended, with its exit status (a POSIX child killed by a
    // signal reports 128 + the signal number). Never blocks the event loop.
    virtual boost::asio::awaitable<int> wait() = 0;
    // Exit status once ended, without waiting.
    virtual std::optional<int> exit_code() = 0;

    // Pipes, when the options asked for them (otherwise a read returns 0 and a write fails).
    // A read returns 0 at end of stream, and also once the child has ended and what it left in
    // the pipe has been read, even if a grandchild still holds the pipe open.
    virtual boost::asio::awaitable<std::size_t> read_stdout(boost::asio::mutable_buffer buffer) = 0;
    virtual boost::asio::awaitable<std::size_t> read_stderr(boost::asio::mutable_buffer buffer) = 0;
    virtual boost::asio::awaitable<void> write_stdin(boost::asio::const_buffer buffer) = 0;
    virtual void close_stdin() = 0;
};

struct ProcessOutput {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A child wrote more than run_to_completion's limit to one stream; it has been killed.
class OutputTooLarge : public std::runtime_error {
public:
    explicit OutputTooLarge(std::size_t limit);
    std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
};

// Starts the program with piped output, feeds `input`, collects both streams and waits for the
// exit. When the awaiting coroutine is cancelled (for example by a timeout racing it), the
// child is killed and reaped before the cancellation propagates. Output that a grandchild
// keeps open after the child ended does not keep this waiting. A stream longer than
// `output_limit` bytes throws OutputTooLarge once the child is killed and reaped; what is
// collected never takes more memory than the limit.
boost::asio::awaitable<ProcessOutput> run_to_completion(ProcessOptions options,
                                                        std::size_t output_limit = std::size_t(-1));

// Windows-style command line quoting of one argument (used by the Windows implementation;
// platform-free so it can be tested anywhere).
std::string quote_windows_argument(const std::string& argument);

}  // namespace calvorinth
