// Raw request bytes through what the bridge does before any handler: Beast's header parser
// with the server's limit, request_facts, protect and the reply headers, then the reply
// serialised and read back as a client would.

#include "expect.hpp"
#include "origins.hpp"
#include "protect.hpp"

#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace {

namespace beast = boost::beast;
using namespace calvorinth::bridge;

constexpr std::size_t kHeaderLimit = 16 * 1024;  // the HTTP server's header limit

// A token of secure_token()'s shape (43 Base64url characters); the corpus and dictionary carry it.
constexpr std::string_view kToken = "Q2FsdlR0b2tlbi1mdXp6LTAxMjM0NTY3ODlhYmNkZWZn";
const std::set<std::string, std::less<>> kAllowedOrigins = {"https://allowed.example",
                                                            "https://portal.example:8443"};

bool is_hand_over(std::string_view path) { return path == "/api/authorize" || path == "/api/desktop-link"; }

void check_protection(const RequestFacts& facts, const Protection& protection) {
    using Outcome = Protection::Outcome;
    if (protection.outcome == Outcome::refuse) {
        FUZZ_EXPECT(protection.status.has_value());
        FUZZ_EXPECT(!protection.body.empty() && !protection.content_type.empty());
    } else {
        // Only the bridge's own address gets through, whatever else the request says.
        FUZZ_EXPECT(facts.host == "127.0.0.1:8766" || facts.host == "localhost:8766");
    }
    FUZZ_EXPECT(!protection.cors_on_refusal || (protection.outcome == Outcome::refuse && protection.external));
    if (protection.external) {
        FUZZ_EXPECT(facts.origin && protection.origin == *facts.origin);
        if (protection.outcome != Outcome::refuse) {
            FUZZ_EXPECT(https_origin(protection.origin));
            FUZZ_EXPECT(kAllowedOrigins.contains(protection.origin) || is_hand_over(facts.path));
        }
    }
    if (protection.outcome == Outcome::pass && !is_public_path(facts.path)) {
        const std::string& supplied = facts.path.starts_with("/ws/") ? facts.token_query : facts.session_header;
        FUZZ_EXPECT(supplied == kToken);
    }
}

// The reply as the frame sends it: the refusal or an empty success, then the reply headers.
void check_reply(const RequestFacts& facts, const Protection& protection, bool upgrade) {
    http::response<http::string_body> reply{protection.status.value_or(http::status::ok), 11};
    reply.body() = protection.body;
    if (protection.cors_on_refusal) reply.set(http::field::access_control_allow_origin, protection.origin);
    add_reply_headers(reply.base(), protection, facts.path, kAllowedOrigins, upgrade);
    reply.prepare_payload();

    const auto allowed = reply.find(http::field::access_control_allow_origin);
    if (allowed != reply.end()) {
        FUZZ_EXPECT(protection.external && allowed->value() == protection.origin);
    }

    // Whatever the request carried, the reply must still be one well-formed HTTP message.
    std::ostringstream out;
    out << reply;
    const std::string wire = out.str();
    http::response_parser<http::string_body> reader;
    reader.eager(true);
    beast::error_code ec;
    const std::size_t used = reader.put(boost::asio::buffer(wire), ec);
    FUZZ_EXPECT(!ec && reader.is_done() && used == wire.size());
    FUZZ_EXPECT(reader.get().result() == reply.result());
    if (allowed != reply.end())
        FUZZ_EXPECT(reader.get()[http::field::access_control_allow_origin] == protection.origin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    beast::error_code ec;
    parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_header_done()) return 0;

    const http::request_header<>& header = parser.get();
    const RequestFacts facts = request_facts(header);
    FUZZ_EXPECT(!facts.path.empty());
    FUZZ_EXPECT(facts.host == header[http::field::host]);
    FUZZ_EXPECT(facts.method == header.method());

    const Protection protection = protect(facts, {kToken, kAllowedOrigins});
    check_protection(facts, protection);
    check_reply(facts, protection, beast::websocket::is_upgrade(parser.get()));
    return 0;
}
