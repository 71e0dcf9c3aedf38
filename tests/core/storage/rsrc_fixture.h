// Builds classic Mac resource forks for the storage tests, in the layout the
// Resource Manager writes: a 256-byte header area, the data area, then the
// map with its type list, reference lists and name list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace storagetest {

struct fork_resource_t {
    uint32_t type;
    int16_t id;
    uint8_t attributes;
    std::vector<uint8_t> data;
    std::string name;  // Mac Roman; empty: no name
};

inline void put16(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    v[at] = uint8_t(x >> 8);
    v[at + 1] = uint8_t(x);
}

inline void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
    put16(v, at, x >> 16);
    put16(v, at + 2, x);
}

// Offsets of the pieces of a built fork, for tests that damage them.
struct fork_layout_t {
    size_t data, map, types, refs, names;
};

// Resources of one type must be given together; types keep their order.
inline std::vector<uint8_t> build_fork(const std::vector<fork_resource_t> &resources,
                                       fork_layout_t *layout = nullptr)
{
    std::vector<uint32_t> types;
    for (const auto &r : resources)
        if (types.empty() || types.back() != r.type)
            types.push_back(r.type);
    std::vector<uint8_t> data, names;
    std::vector<uint32_t> data_at, name_at;
    for (const auto &r : resources) {
        data_at.push_back(uint32_t(data.size()));
        data.resize(data.size() + 4);
        put32(data, data.size() - 4, uint32_t(r.data.size()));
        data.insert(data.end(), r.data.begin(), r.data.end());
        name_at.push_back(r.name.empty() ? 0xFFFF : uint32_t(names.size()));
        if (!r.name.empty()) {
            names.push_back(uint8_t(r.name.size()));
            names.insert(names.end(), r.name.begin(), r.name.end());
        }
    }
    const size_t type_list = 28, refs = type_list + 2 + 8 * types.size();
    const size_t name_list = refs + 12 * resources.size();
    std::vector<uint8_t> map(name_list + names.size(), 0);
    put16(map, 24, uint32_t(type_list));
    put16(map, 26, uint32_t(name_list));
    put16(map, type_list, uint32_t(types.size() - 1));  // 0xFFFF without types
    size_t r = 0;
    for (size_t t = 0; t < types.size(); t++) {
        size_t first = r;
        while (r < resources.size() && resources[r].type == types[t])
            r++;
        size_t entry = type_list + 2 + 8 * t;
        put32(map, entry, types[t]);
        put16(map, entry + 4, uint32_t(r - first - 1));
        put16(map, entry + 6, uint32_t(refs + 12 * first - type_list));
        for (size_t k = first; k < r; k++) {
            size_t ref = refs + 12 * k;
            put16(map, ref, uint16_t(resources[k].id));
            put16(map, ref + 2, name_at[k]);
            put32(map, ref + 4, data_at[k]);
            map[ref + 4] = resources[k].attributes;
        }
    }
    std::copy(names.begin(), names.end(), map.begin() + long(name_list));
    std::vector<uint8_t> fork(256, 0);
    put32(fork, 0, 256);
    put32(fork, 4, uint32_t(256 + data.size()));
    put32(fork, 8, uint32_t(data.size()));
    put32(fork, 12, uint32_t(map.size()));
    fork.insert(fork.end(), data.begin(), data.end());
    fork.insert(fork.end(), map.begin(), map.end());
    if (layout)
        *layout = {256, 256 + data.size(), 256 + data.size() + type_list, 256 + data.size() + refs,
                   256 + data.size() + name_list};
    return fork;
}

}  // namespace storagetest
