#include "input_checks.hpp"

#include "failure.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace calvorinth::bridge {
namespace {

namespace json = boost::json;

const std::string kShape(kEndpointShapeRefused);
const std::string kRange(kEndpointRangeRefused);

// The text of the UserFailure that `check` throws, or nothing when it passes.
template <typename Check>
std::optional<std::string> refusal(Check&& check) {
    try {
        check();
    } catch (const UserFailure& failure) {
        return std::string(failure.what());
    }
    return std::nullopt;
}

// ---- number ----

struct NumberCase {
    const char* json;
    std::int64_t lo;
    std::int64_t hi;
    bool accepted;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << c.json << " in [" << c.lo << ", " << c.hi << "]";
}

class NumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, AcceptsOnlyIntegersWithinBounds) {
    const NumberCase& c = GetParam();
    const json::value value = json::parse(c.json);
    if (c.accepted) {
        EXPECT_EQ(number(value, c.lo, c.hi), json::value_to<std::int64_t>(value));
    } else {
        EXPECT_EQ(refusal([&] { number(value, c.lo, c.hi); }), "Nilai kontrol di luar batas.");
    }
}

INSTANTIATE_TEST_SUITE_P(Values, NumberTest, testing::Values(
    NumberCase{"5", 5, 5, true},
    NumberCase{"4", 5, 5, false},
    NumberCase{"6", 5, 5, false},
    NumberCase{"320", 320, 3840, true},
    NumberCase{"3840", 320, 3840, true},
    NumberCase{"3841", 320, 3840, false},
    NumberCase{"-3", -5, 5, true},
    NumberCase{"-6", -5, 5, false},
    // A fraction written as 5.0 is a fraction, whatever its value.
    NumberCase{"5.0", 5, 5, false},
    NumberCase{"5e0", 5, 5, false},
    NumberCase{"true", 0, 5, false},
    NumberCase{"false", 0, 5, false},
    NumberCase{"\"5\"", 5, 5, false},
    NumberCase{"null", 0, 5, false},
    NumberCase{"[5]", 0, 5, false},
    NumberCase{"18446744073709551615", 0, INT64_MAX, false},
    NumberCase{"9223372036854775807", 0, INT64_MAX, true}));

TEST(Number, UnsignedJsonValueWithinBoundsIsAccepted) {
    EXPECT_EQ(number(json::value(std::uint64_t{7}), 0, 10), 7);
}

// ---- package_name ----

struct PackageCase {
    std::string text;
    bool accepted;
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PackageNameTest : public testing::TestWithParam<PackageCase> {};

TEST_P(PackageNameTest, AcceptsDottedAsciiNames) {
    const PackageCase& c = GetParam();
    const json::value value(c.text);
    if (c.accepted) {
        EXPECT_EQ(package_name(value), c.text);
    } else {
        EXPECT_EQ(refusal([&] { package_name(value); }), "Nama paket aplikasi tidak valid.");
    }
    EXPECT_EQ(is_package_name(c.text), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Names, PackageNameTest, testing::Values(
    PackageCase{"com.google.android.calendar", true},
    PackageCase{"org.thoughtcrime.securesms", true},
    PackageCase{"a.b", true},
    PackageCase{"A1_x.9_y.Z", true},
    PackageCase{"com.example.app_2", true},
    PackageCase{"com", false},
    PackageCase{"", false},
    PackageCase{"1com.example", false},
    PackageCase{"_com.example", false},
    PackageCase{".com.example", false},
    PackageCase{"com..example", false},
    PackageCase{"com.example.", false},
    PackageCase{"com.exa-mple", false},
    PackageCase{"com.example app", false},
    PackageCase{"com.example;rm", false},
    PackageCase{"com.example\n", false},
    PackageCase{"com.ex\xC3\xA4mple", false},  // non-ASCII letter
    // 200 characters at most.
    PackageCase{"a." + std::string(198, 'b'), true},
    PackageCase{"a." + std::string(199, 'b'), false}));

TEST(PackageName, NonStringIsRefused) {
    EXPECT_EQ(refusal([] { package_name(json::value(42)); }), "Nama paket aplikasi tidak valid.");
    EXPECT_EQ(refusal([] { package_name(json::value(nullptr)); }),
              "Nama paket aplikasi tidak valid.");
}

TEST(PackageName, ShapeWithoutLengthLimit) {
    EXPECT_TRUE(has_package_shape("a." + std::string(300, 'b')));
    EXPECT_FALSE(has_package_shape("nodots"));
}

// ---- endpoint ----

struct EndpointCase {
    const char* text;
    std::optional<std::string> refused;  // nothing = accepted
};

void PrintTo(const EndpointCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class EndpointTest : public testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTest, AcceptsLocalIpv4WithPort) {
    const EndpointCase& c = GetParam();
    const json::value value(c.text);
    if (!c.refused) {
        EXPECT_EQ(endpoint(value), c.text);
        EXPECT_TRUE(is_endpoint(c.text));
    } else {
        EXPECT_EQ(refusal([&] { endpoint(value); }), *c.refused);
        EXPECT_FALSE(is_endpoint(c.text));
    }
}

INSTANTIATE_TEST_SUITE_P(Shape, EndpointTest, testing::Values(
    EndpointCase{"192.168.1.65:45173", std::nullopt},
    EndpointCase{"192.168.1.65", kShape},
    EndpointCase{"192.168.1.65:", kShape},
    EndpointCase{"phone.local:5555", kShape},
    EndpointCase{"localhost:5555", kShape},
    EndpointCase{"192.168.1:5555", kShape},
    EndpointCase{"192.168.1.65.7:5555", kShape},
    EndpointCase{"1921.168.1.65:5555", kShape},
    EndpointCase{"192.168.1.65:123456", kShape},
    EndpointCase{" 192.168.1.65:5555", kShape},
    EndpointCase{"192.168.1.65:5555 ", kShape},
    EndpointCase{"192.168.1.65:5555\n", kShape},
    EndpointCase{"192.168.1.65:-1", kShape},
    EndpointCase{"[fe80::1]:5555", kShape},
    EndpointCase{"192.168.1.65:5555; reboot", kShape},
    EndpointCase{"", kShape},
    // Full-width digits are not decimal digits here.
    EndpointCase{"\xEF\xBC\x91" "92.168.1.65:5555", kShape}));

INSTANTIATE_TEST_SUITE_P(Address, EndpointTest, testing::Values(
    // Not valid IPv4 although the digits have the right shape.
    EndpointCase{"192.168.1.256:5555", kRange},
    EndpointCase{"999.168.1.1:5555", kRange},
    EndpointCase{"192.168.01.1:5555", kRange},
    EndpointCase{"010.0.0.1:5555", kRange},
    // Ports.
    EndpointCase{"192.168.1.65:0", kRange},
    EndpointCase{"192.168.1.65:00000", kRange},
    EndpointCase{"192.168.1.65:1", std::nullopt},
    EndpointCase{"192.168.1.65:65535", std::nullopt},
    EndpointCase{"192.168.1.65:65536", kRange},
    EndpointCase{"192.168.1.65:99999", kRange},
    // Loopback, unspecified, public and carrier-grade NAT addresses.
    EndpointCase{"127.0.0.1:5555", kRange},
    EndpointCase{"127.255.255.254:5555", kRange},
    EndpointCase{"0.0.0.0:5555", kRange},
    EndpointCase{"8.8.8.8:5555", kRange},
    EndpointCase{"100.64.0.1:5555", kRange},
    EndpointCase{"100.127.255.255:5555", kRange},
    EndpointCase{"224.0.0.251:5353", kRange},
    EndpointCase{"192.0.0.9:5555", kRange},
    EndpointCase{"192.0.0.10:5555", kRange}));

// Each local block at and just past its edges.
INSTANTIATE_TEST_SUITE_P(LocalRanges, EndpointTest, testing::Values(
    EndpointCase{"0.0.0.1:5555", std::nullopt},
    EndpointCase{"0.255.255.255:5555", std::nullopt},
    EndpointCase{"1.0.0.0:5555", kRange},
    EndpointCase{"9.255.255.255:5555", kRange},
    EndpointCase{"10.0.0.0:5555", std::nullopt},
    EndpointCase{"10.255.255.255:5555", std::nullopt},
    EndpointCase{"11.0.0.0:5555", kRange},
    EndpointCase{"169.253.255.255:5555", kRange},
    EndpointCase{"169.254.0.0:5555", std::nullopt},
    EndpointCase{"169.254.255.255:5555", std::nullopt},
    EndpointCase{"169.255.0.0:5555", kRange},
    EndpointCase{"172.15.255.255:5555", kRange},
    EndpointCase{"172.16.0.0:5555", std::nullopt},
    EndpointCase{"172.31.255.255:5555", std::nullopt},
    EndpointCase{"172.32.0.0:5555", kRange},
    EndpointCase{"191.255.255.255:5555", kRange},
    EndpointCase{"192.0.0.0:5555", std::nullopt},
    EndpointCase{"192.0.0.8:5555", std::nullopt},
    EndpointCase{"192.0.0.11:5555", std::nullopt},
    EndpointCase{"192.0.0.170:5555", std::nullopt},
    EndpointCase{"192.0.0.171:5555", std::nullopt},
    EndpointCase{"192.0.0.255:5555", std::nullopt},
    EndpointCase{"192.0.1.0:5555", kRange},
    EndpointCase{"192.0.2.0:5555", std::nullopt},
    EndpointCase{"192.0.2.255:5555", std::nullopt},
    EndpointCase{"192.0.3.0:5555", kRange},
    EndpointCase{"192.167.255.255:5555", kRange},
    EndpointCase{"192.168.0.0:5555", std::nullopt},
    EndpointCase{"192.168.255.255:5555", std::nullopt},
    EndpointCase{"192.169.0.0:5555", kRange},
    EndpointCase{"198.17.255.255:5555", kRange},
    EndpointCase{"198.18.0.0:5555", std::nullopt},
    EndpointCase{"198.19.255.255:5555", std::nullopt},
    EndpointCase{"198.20.0.0:5555", kRange},
    EndpointCase{"198.51.99.255:5555", kRange},
    EndpointCase{"198.51.100.0:5555", std::nullopt},
    EndpointCase{"198.51.100.255:5555", std::nullopt},
    EndpointCase{"198.51.101.0:5555", kRange},
    EndpointCase{"203.0.112.255:5555", kRange},
    EndpointCase{"203.0.113.0:5555", std::nullopt},
    EndpointCase{"203.0.113.255:5555", std::nullopt},
    EndpointCase{"203.0.114.0:5555", kRange},
    EndpointCase{"239.255.255.255:5555", kRange},
    EndpointCase{"240.0.0.0:5555", std::nullopt},
    EndpointCase{"255.255.255.254:5555", std::nullopt},
    EndpointCase{"255.255.255.255:5555", std::nullopt}));

TEST(Endpoint, NonStringGetsTheShapeText) {
    EXPECT_EQ(refusal([] { endpoint(json::value(5555)); }), kShape);
    EXPECT_EQ(refusal([] { endpoint(json::value(nullptr)); }), kShape);
}

TEST(InputChecks, LowerHexWithinItsLengths) {
    EXPECT_TRUE(is_lower_hex("0123456789abcdef", 8, 64));
    EXPECT_TRUE(is_lower_hex("01234567", 8, 8));
    EXPECT_FALSE(is_lower_hex("0123456", 8, 64));                // too short
    EXPECT_FALSE(is_lower_hex(std::string(65, 'a'), 8, 64));    // too long
    EXPECT_FALSE(is_lower_hex("0123456789ABCDEF", 8, 64));       // upper case
    EXPECT_FALSE(is_lower_hex("../../etc/passwd", 8, 64));
}

}  // namespace
}  // namespace calvorinth::bridge
