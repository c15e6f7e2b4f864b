#pragma once
// A streaming reader of multipart/form-data bodies: bytes go in as they arrive, parts come out
// as a header event, data pieces and an end event. Nothing but one part's header block and a
// delimiter's length of data is ever held.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace calvorinth::bridge {

// The boundary parameter of a multipart Content-Type (1 to 70 characters, quoted or not), or
// none when the type is not multipart or carries no usable boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct MultipartPart {
    std::string name;                     // the form field's name
    std::optional<std::string> filename;  // set for a file
};

class MultipartReader {
public:
    static constexpr std::size_t kHeaderLimit = 8192;

    struct Handler {
        std::function<void(const MultipartPart&)> begin;
        std::function<void(std::string_view)> data;
        std::function<void()> end;
    };

    MultipartReader(std::string boundary, Handler handler);

    // Takes the next bytes of the body. False when the body is malformed (the reader then
    // refuses everything); the handler may also stop the reading by throwing.
    bool feed(std::string_view bytes);

    // The body ended: true when its closing delimiter was seen.
    bool complete() const { return state_ == State::epilogue; }
    bool failed() const { return state_ == State::failed; }

private:
    enum class State { preamble, after_delimiter, headers, body, epilogue, failed };

    bool step();
    bool parse_headers(std::string_view block);

    std::string delimiter_;  // CRLF "--" boundary
    Handler handler_;
    State state_ = State::preamble;
    std::string pending_;    // bytes not yet consumed
};

}  // namespace calvorinth::bridge
