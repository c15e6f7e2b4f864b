// Builds the package archive from a list of "archive name<TAB>source file" lines: every entry
// deflated, names with forward slashes, no directory entries, owner read/write permissions.
#include "../zip_writer.hpp"

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace {

bool acceptable(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    if (name.find_first_of(":\\") != std::string::npos) return false;
    std::stringstream elements(name);
    for (std::string element; std::getline(elements, element, '/');) {
        if (element.empty() || element == "." || element == "..") return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: packer OUTPUT.zip LIST\n";
        return 2;
    }
    std::ifstream list(argv[2]);
    if (!list) {
        std::cerr << "packer: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::vector<calvorinth::zipwrite::Entry> entries;
    std::set<std::string> names;
    for (std::string line; std::getline(list, line);) {
        if (line.empty()) continue;
        std::size_t tab = line.find('\t');
        std::string name = line.substr(0, tab), source = tab == std::string::npos ? "" : line.substr(tab + 1);
        if (!acceptable(name) || !names.insert(name).second) {
            std::cerr << "packer: refusing entry name '" << name << "'\n";
            return 1;
        }
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            std::cerr << "packer: cannot read " << source << "\n";
            return 1;
        }
        std::stringstream bytes;
        bytes << in.rdbuf();
        entries.push_back({name, bytes.str()});
    }
    std::string archive = calvorinth::zipwrite::archive(entries);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(archive.data(), std::streamsize(archive.size()));
    out.close();
    if (!out) {
        std::cerr << "packer: cannot write " << argv[1] << "\n";
        return 1;
    }
    std::cout << "packer: " << entries.size() << " entries, " << archive.size() << " bytes -> " << argv[1] << "\n";
    return 0;
}
