#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace tqtest {

std::string guest_path(const std::string &file)
{
    return std::string(TQ_GUEST_DIR) + "/" + file;
}

int run(const std::string &cmd, std::string *out)
{
    out->clear();
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    return pclose(p);
}

bool have(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool plant(Planted what, const std::string &target, const std::string &name)
{
    switch (what) {
    case Planted::HardLink:
        return link(target.c_str(), name.c_str()) == 0;
    case Planted::SymbolicLink:
        return symlink(target.c_str(), name.c_str()) == 0;
    case Planted::Folder:
        return mkdir(name.c_str(), 0755) == 0;
    }
    return false;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : bytes) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

std::string testdata_dir()
{
    std::error_code ec;
    if (std::filesystem::is_directory(TQ_TESTDATA_DIR, ec))
        return TQ_TESTDATA_DIR;
    return {};
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tqtest-XXXXXX").string();
    if (char *p = mkdtemp(tmpl.data()))
        path_ = p;
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

}  // namespace tqtest
