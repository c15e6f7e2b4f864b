// Benchmark: extracting the full package archive from memory, as the installer does.
#include "extract.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: launcher_extract_bench PACKAGE.zip [ROUNDS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string archive = bytes.str();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    namespace fs = std::filesystem;
    fs::path target = fs::temp_directory_path() / "launcher-extract-bench";
    double best = 1e9, total = 0;
    for (int i = 0; i < rounds; ++i) {
        fs::remove_all(target);
        auto start = std::chrono::steady_clock::now();
        auto error = calvorinth::launcher::extractZip(archive, target);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (error) {
            std::fprintf(stderr, "extraction failed: %s\n", error->c_str());
            return 1;
        }
        best = std::min(best, seconds);
        total += seconds;
    }
    std::uintmax_t size = 0;
    for (const auto& item : fs::recursive_directory_iterator(target)) {
        if (item.is_regular_file()) size += item.file_size();
    }
    fs::remove_all(target);
    std::printf("extract package: %zu bytes compressed, %ju bytes unpacked; best %.3f s, mean %.3f s over %d rounds "
                "(target <= 1 s)\n",
                archive.size(), size, best, total / rounds, rounds);
    return 0;
}
