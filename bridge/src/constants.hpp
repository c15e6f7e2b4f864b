#pragma once
// Fixed values of the bridge.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace calvorinth::bridge {

inline constexpr std::string_view kAppName = "Calvorinth";
inline constexpr std::string_view kAppVersion = "1.19-rc1";
inline constexpr unsigned short kPort = 8766;
inline constexpr std::string_view kListenAddress = "127.0.0.1";
// The scrcpy server's version is the build's (cmake/scrcpy_version.cmake).
#ifndef CALVORINTH_SCRCPY_VERSION
#error "CALVORINTH_SCRCPY_VERSION is set by the build"
#endif
inline constexpr std::string_view kScrcpyVersion = CALVORINTH_SCRCPY_VERSION;
// The server component beside the executable, and where it goes on the phone.
inline constexpr std::string_view kServerComponent = "vendor/scrcpy-server-v" CALVORINTH_SCRCPY_VERSION;
inline constexpr std::string_view kServerOnPhone = "/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar";
inline constexpr std::string_view kServerClass = "com.genymobile.scrcpy.Server";
// Every body read whole (all JSON bodies).
inline constexpr std::size_t kBodyLimit = 8192;

inline constexpr auto kMaintenanceInterval = std::chrono::seconds(2);
inline constexpr auto kShutdownGrace = std::chrono::seconds(60);
inline constexpr auto kStopDelay = std::chrono::milliseconds(200);
inline constexpr auto kBrowserDelay = std::chrono::seconds(1);

// Texts shown to the user.
namespace text {
inline constexpr std::string_view kHostRefused = "Host ditolak.";
inline constexpr std::string_view kOriginRefused = "Website belum diizinkan. Sambungkan penghubung memakai kode lokal.";
inline constexpr std::string_view kTokenRefused = "Sesi berubah. Sambungkan ulang penghubung atau muat ulang halaman lokal.";
inline constexpr std::string_view kTimeout = "Operasi melewati batas waktu.";
inline constexpr std::string_view kInvalidRequest = "Permintaan tidak valid.";
inline constexpr std::string_view kAuthorizeRefused =
    "Kode penghubung tidak cocok atau asal website tidak valid. Salin kode dari halaman lokal.";
inline constexpr std::string_view kNotLauncher = "Penghubung bukan milik peluncur desktop.";
inline constexpr std::string_view kAdbMissing = "ADB belum ditemukan:";
inline constexpr std::string_view kAdbMissingHint =
    "Jalankan MULAI.bat untuk penyiapan ADB, atau ekstrak folder platform-tools resmi ke folder aplikasi.";
inline constexpr std::string_view kServerMissing =
    "Komponen vendor/scrcpy-server-v" CALVORINTH_SCRCPY_VERSION " tidak ditemukan. Ekstrak seluruh paket ZIP.";
inline constexpr std::string_view kWelcome = "Buka http://127.0.0.1:8766 — biarkan jendela ini terbuka. Ctrl+C untuk berhenti.";
inline constexpr std::string_view kAdbFailed = "ADB gagal.";
// ADB's own failure texts with a known meaning, as the user reads them.
inline constexpr std::string_view kAdbPhoneGone =
    "HP tidak lagi terhubung ke ADB. Pastikan HP dan PC memakai Wi-Fi yang sama dan Wireless debugging aktif, lalu hubungkan lagi.";
inline constexpr std::string_view kAdbPhoneOffline = "ADB melihat HP sedang offline. Tunggu beberapa detik, lalu coba lagi.";
inline constexpr std::string_view kAdbUnauthorized = "HP belum mengizinkan PC ini. Buka kunci HP dan setujui permintaan debugging.";
inline constexpr std::string_view kAdbConnectionCut = "Sambungan ADB ke HP terputus. Periksa Wi-Fi, lalu coba lagi.";
inline constexpr std::string_view kNoPhone = "Hubungkan HP terlebih dahulu.";
}  // namespace text

}  // namespace calvorinth::bridge
