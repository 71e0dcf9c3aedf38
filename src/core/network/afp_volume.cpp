#include "core/network/afp_volume.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

struct afp_volume_t {
    std::string name;  // empty: a free slot
    std::string folder;
};

std::mutex volumes_lock;
afp_volume_t volumes[AFP_VOLUME_SLOTS];

void say(char *message, size_t size, const char *format, const char *name)
{
    if (message && size)
        std::snprintf(message, size, format, name);
}

int find_locked(const char *name)
{
    if (!name || !*name)
        return -1;
    for (int i = 0; i < AFP_VOLUME_SLOTS; i++)
        if (volumes[i].name == name)
            return i;
    return -1;
}

}  // namespace

int afp_volume_find(const char *name)
{
    std::lock_guard<std::mutex> guard(volumes_lock);
    return find_locked(name);
}

const char *afp_volume_path(int slot)
{
    std::lock_guard<std::mutex> guard(volumes_lock);
    if (slot < 0 || slot >= AFP_VOLUME_SLOTS || volumes[slot].name.empty())
        return nullptr;
    return volumes[slot].folder.c_str();
}

int afp_volume_add(const char *name, const char *folder, char *message, size_t size)
{
    if (!name || !*name || !folder || !*folder) {
        say(message, size, "%s", "afp volume: a name and a folder are required");
        return -1;
    }
    std::lock_guard<std::mutex> guard(volumes_lock);
    if (find_locked(name) >= 0) {
        say(message, size, "afp volume '%s' already exists", name);
        return -1;
    }
    for (afp_volume_t &v : volumes)
        if (v.name.empty()) {
            v.name = name;
            v.folder = folder;
            return 0;
        }
    say(message, size, "no free afp volume slot for '%s'", name);
    return -1;
}

int afp_volume_remove(const char *name, char *message, size_t size)
{
    std::lock_guard<std::mutex> guard(volumes_lock);
    int slot = find_locked(name);
    if (slot < 0) {
        say(message, size, "no afp volume '%s'", name ? name : "");
        return -1;
    }
    volumes[slot] = afp_volume_t{};
    return 0;
}
