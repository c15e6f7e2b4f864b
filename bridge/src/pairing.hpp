#pragma once
// Wireless pairing: by the six-digit code the phone shows, or by a QR code the phone scans.
#include "router.hpp"

#include <chrono>
#include <string>

namespace calvorinth::bridge {

// The one QR pairing the bridge waits for. The password is used once and never leaves the
// bridge except in the QR code and on ADB's standard input.
struct QrPairing {
    std::string id;        // the page's handle
    std::string service;   // the mDNS instance name the phone will advertise
    std::string password;
    std::chrono::steady_clock::time_point expires;
};

// The text a phone's Wireless debugging scanner reads.
std::string qr_pairing_text(const QrPairing& pairing);

// "data:image/svg+xml;base64,…" of `text` as a QR code, or empty when it does not fit.
std::string qr_data_url(const std::string& text);

// POST /api/pair, /api/pairing/start, /api/pairing/status, /api/pairing/cancel.
void add_pairing_routes(Router& router);

}  // namespace calvorinth::bridge
