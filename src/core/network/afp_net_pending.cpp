// Stand-in for the AFP server's use of NBP and ASP: names are checked and
// kept in a small registry of their own so that conflicts show; no session
// ever arrives.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/network/afp_net.h"
#include "core/storage/macroman.h"

namespace {

constexpr int kNames = 16;
// An empty string marks a free slot. Handle values run from 1 to 16, so a null handle can mean
// "not registered".
std::string registered[kNames];  // slot i + 1 is the handle's value
bool asp_slots[4];

// self is the caller's handle value, null for a new name. Its own slot is skipped, so registering
// the same name again through one handle is no conflict. The comparison is exact, case included.
bool taken_by_other(const char *object, void *self)
{
    for (int i = 0; i < kNames; i++)
        if (reinterpret_cast<void *>(intptr_t(i + 1)) != self && registered[i] == object)
            return true;
    return false;
}

}  // namespace

int afp_net_name_check(const char *label, const char *name, char *msg, size_t size)
{
    uint8_t mac[128];
    if (!name || !*name) {
        if (msg && size)
            std::snprintf(msg, size, "%s is required", label);
        return -1;
    }
    int n = utf8_to_macroman(name, mac, sizeof mac);
    if (n < 0) {
        if (msg && size)
            std::snprintf(msg, size, "%s '%s' cannot be written in MacRoman", label, name);
        return -1;
    }
    // n counts Mac Roman bytes, not UTF-8 ones: an accented e takes two bytes in name but one
    // here.
    if (n > 32) {
        if (msg && size)
            std::snprintf(msg, size, "%s max %d characters ('%s' is %d)", label, 32, name, n);
        return -1;
    }
    return 0;
}

int afp_net_register(void **handle, const char *object, uint8_t)
{
    if (!handle || !object || taken_by_other(object, *handle))
        return -1;
    // A live handle keeps its slot and value; only the name in it changes.
    if (*handle) {
        registered[intptr_t(*handle) - 1] = object;
        return 0;
    }
    for (int i = 0; i < kNames; i++)
        if (registered[i].empty()) {
            registered[i] = object;
            *handle = reinterpret_cast<void *>(intptr_t(i + 1));
            return 0;
        }
    return -1;
}

// Without publish only the name is checked, and handle and registry stay untouched.
int afp_net_register_checked(void **handle, const char *label, const char *object, uint8_t socket,
                             bool publish, char *msg, size_t size)
{
    if (afp_net_name_check(label, object, msg, size) != 0)
        return -1;
    if (publish && afp_net_register(handle, object, socket) != 0) {
        if (msg && size)
            std::snprintf(msg, size, "the name '%s' is already taken on the network", object);
        return -1;
    }
    return 0;
}

void afp_net_unregister(void **handle)
{
    // Nulling the handle makes a second call do nothing and frees the slot for another name.
    if (handle && *handle) {
        registered[intptr_t(*handle) - 1].clear();
        *handle = nullptr;
    }
}

void afp_net_set_first_server(afp_server_t *) {}

int afp_net_server_add(uint8_t socket, afp_server_t *)
{
    // Sockets 10, 11 and 12 give slots 1, 2 and 3; socket 9 would give 0 and is refused, as is a
    // slot in use.
    int index = socket - 9;
    if (index < 1 || index > 3 || asp_slots[index])
        return -1;
    asp_slots[index] = true;
    return index;
}

void afp_net_server_remove(int index)
{
    // Other indexes are ignored, among them the -1 of a failed add.
    if (index >= 1 && index <= 3)
        asp_slots[index] = false;
}

void afp_net_server_close_sessions(int) {}

void afp_net_server_attention(int, uint16_t) {}
