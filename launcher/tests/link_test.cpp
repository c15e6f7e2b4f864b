#include "link.hpp"

#include <gtest/gtest.h>

namespace calvorinth::launcher {
namespace {

const std::string kState(64, 'a');
const std::string kState2 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ValidOrigin, FollowsTheOriginRules) {
    std::string host240 = "https://" + std::string(240 - 8 - 4, 'a') + ".com";
    ASSERT_EQ(host240.size(), 240u);
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"https://web.example", true},
        {"https://web.example:8443", true},
        {"HTTPS://web.example", true},
        {"https://[::1]:9000", true},
        {host240, true},
        {"https://" + std::string(241 - 8 - 4, 'a') + ".com", false},
        {"https://web.example/", false},
        {"https://web.example/path", false},
        {"http://web.example", false},
        {"https://user@web.example", false},
        {"https://user:pw@web.example", false},
        {"https://web.example?x=1", false},
        {"https://web.example#top", false},
        {"https://", false},
        {"https://:443", false},
        {"https://web.example\n", false},
        {"https://web .example", false},
        {"web.example", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validOrigin(c.text), c.valid) << c.text;
}

TEST(ParseLink, GivesRequestsOpenOrTheFourErrors) {
    struct Case {
        std::string link;
        std::string error;  // empty: accepted
        bool open = false;
    };
    const std::string good = "origin=https%3A%2F%2Fweb.example&state=" + kState;
    const Case cases[] = {
        {"kovane://connect?" + good, ""},
        {"kovane://connect/?" + good, ""},
        {"kovane://connect?state=" + kState + "&origin=https://web.example:8443", ""},
        {"kovane://open", "", true},
        {"kovane://open/", "", true},
        {"kovane://open?", "", true},
        {"kovane://open?x=1", "Aksi Calvorinth tidak dikenal"},
        {"kovane://start?" + good, "Aksi Calvorinth tidak dikenal"},
        {"kovane://connect:80?" + good, "Aksi Calvorinth tidak dikenal"},
        {"kovane://connect/x?" + good, "Tautan Calvorinth tidak valid"},
        {"kovane://u@connect?" + good, "Tautan Calvorinth tidak valid"},
        {"kovane://connect?" + good + "#f", "Tautan Calvorinth tidak valid"},
        {"kovane:open", "Tautan Calvorinth tidak valid"},
        {"kovane://connect?" + good + "%zz", "Parameter tautan tidak valid"},
        {"kovane://connect?" + good + "&extra=1", "Parameter tautan tidak valid"},
        {"kovane://connect?" + good + "&=x", "Parameter tautan tidak valid"},
        {"kovane://connect?" + good + "&=", "Parameter tautan tidak valid"},
        {"kovane://connect?" + good + "&origin=https%3A%2F%2Fweb.example", "Parameter tautan tidak valid"},
        {"kovane://connect?", "Parameter tautan tidak valid"},
        {"kovane://connect", "Parameter tautan tidak valid"},
        {"kovane://connect?origin=https%3A%2F%2Fweb.example;&state=" + kState, "Parameter tautan tidak valid"},
        {"kovane://connect?origin=https%3A%2F%2Fweb.example&state=" + std::string(64, 'A'),
         "Asal website atau kode sambungan tidak valid"},
        {"kovane://connect?origin=https%3A%2F%2Fweb.example&state=" + std::string(63, 'a'),
         "Asal website atau kode sambungan tidak valid"},
        {"kovane://connect?origin=https%3A%2F%2Fweb.example&state=" + std::string(65, 'a'),
         "Asal website atau kode sambungan tidak valid"},
        {"kovane://connect?origin=https%3A%2F%2Fweb.example%2F&state=" + kState,
         "Asal website atau kode sambungan tidak valid"},
        {"kovane://connect?origin=http%3A%2F%2Fweb.example&state=" + kState,
         "Asal website atau kode sambungan tidak valid"},
    };
    for (const auto& c : cases) {
        auto parsed = parseLink(c.link);
        if (!c.error.empty()) {
            EXPECT_FALSE(parsed.ok()) << c.link;
            if (!parsed.ok()) {
                EXPECT_EQ(parsed.error(), c.error) << c.link;
            }
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.link << ": " << parsed.error();
        EXPECT_EQ(parsed.value().has_value(), !c.open) << c.link;
    }
    auto request = parseLink("kovane://connect?" + good);
    ASSERT_TRUE(request.ok() && request.value());
    EXPECT_EQ(request.value()->origin, "https://web.example");
    EXPECT_EQ(request.value()->state, kState);
}

TEST(LinkURI, EscapesEveryReservedByteAndParsesBack) {
    linkRequest request{"https://web.example:8443", kState2};
    EXPECT_EQ(request.URI(), "kovane://connect?origin=https%3A%2F%2Fweb.example%3A8443&state=" + kState2);
    for (std::string origin : {"https://web.example", "https://[::1]:8443", "https://a-b.c_d.example~x"}) {
        linkRequest original{origin, kState2};
        auto parsed = parseLink(original.URI());
        ASSERT_TRUE(parsed.ok() && parsed.value()) << origin;
        EXPECT_EQ(*parsed.value(), original);
    }
}

TEST(SetupLink, ReadsTheRequestFromADownloadedFileName) {
    const std::string origin64 = "aHR0cHM6Ly93ZWIuZXhhbXBsZQ";  // https://web.example
    const std::string withPath64 = "aHR0cHM6Ly93ZWIuZXhhbXBsZS8";  // https://web.example/
    struct Case {
        std::string path;
        bool found;
    };
    const Case cases[] = {
        {"C:\\Users\\a\\Downloads\\Kovane-setup-" + origin64 + "-" + kState2 + ".exe", true},
        {"/tmp/Calvorinth-setup-" + origin64 + "-" + kState2 + " (2).exe", true},
        {"Calvorinth-setup-" + origin64 + "-" + kState2 + ".EXE", false},
        {"Calvorinth-setup-" + origin64 + "-" + kState2 + "(2).exe", false},
        {"calvorinth-setup-" + origin64 + "-" + kState2 + ".exe", false},
        {"Calvorinth-setup-" + withPath64 + "-" + kState2 + ".exe", false},
        {"Calvorinth-setup-" + origin64 + "-" + std::string(64, 'A') + ".exe", false},
        {"Calvorinth-setup-!!-" + kState2 + ".exe", false},
        {"Calvorinth.exe", false},
    };
    for (const auto& c : cases) {
        auto request = setupLink(c.path);
        EXPECT_EQ(request.has_value(), c.found) << c.path;
        if (request && c.found) {
            EXPECT_EQ(request->origin, "https://web.example");
            EXPECT_EQ(request->state, kState2);
        }
    }
}

}  // namespace
}  // namespace calvorinth::launcher
