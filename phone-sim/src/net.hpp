#pragma once
// Small blocking socket helpers. Every TCP socket of the simulator is on 127.0.0.1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calvorinth::phonesim {

// Writes everything; false when the peer is gone. Never raises SIGPIPE.
bool write_all(int fd, const void* data, std::size_t size);
inline bool write_all(int fd, std::string_view data) { return write_all(fd, data.data(), data.size()); }
// Reads exactly `size` bytes; false on end of stream or error.
bool read_exact(int fd, void* data, std::size_t size);

// Listens on 127.0.0.1:port (0: the system chooses). Returns the socket or -1 with errno set.
int listen_loopback(std::uint16_t port);
std::uint16_t local_port(int fd);
int connect_loopback(std::uint16_t port);

int listen_unix(const std::string& path);
int connect_unix(const std::string& path);

// True while the peer of a connected socket has not hung up (checked without blocking).
bool peer_alive(int fd);

void put_u16(std::string& out, std::uint16_t v);
void put_u32(std::string& out, std::uint32_t v);
void put_u64(std::string& out, std::uint64_t v);
std::uint16_t get_u16(const unsigned char* p);
std::uint32_t get_u32(const unsigned char* p);
std::uint64_t get_u64(const unsigned char* p);

}  // namespace calvorinth::phonesim
