/*
 * Reads the catalog node by object path, as a user of the object tree would, and compares the
 * answers with the C tables behind them. The helpers get and call resolve a name below the node
 * and return a value that the test owns and must free. The other helpers either look inside such a
 * value or turn it into string vectors that outlive it. Pointers returned by at lead into the map,
 * so a test frees the map only after its last check on them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/card_registry.h"
#include "core/config/catalog_node.h"
#include "core/config/machine_model.h"
#include "core/object/obj_ref.h"
#include "core/object/root.h"
#include "core/peripherals/nubus/nubus_card.h"
#include "core/peripherals/pci/pci_card.h"
#include "core/storage/disk_model.h"
#include "support/object_checks.h"

namespace {

obj_node_t *catalog()
{
    // Creating the node again returns the existing one, so helpers can call this each time without
    // building a second catalog.
    return catalog_node_create();
}

value_t get(const char *name)
{
    return obj_ref_get(obj_resolve_path(catalog(), name));
}

// Takes over the argument and frees it after the call, so a caller can pass val_str(...) directly.
// The result is still the caller's to free.
value_t call(const char *name, value_t arg)
{
    value_t out = obj_call(obj_resolve_path(catalog(), name), 1, &arg);
    value_free(&arg);
    return out;
}

const value_t *at(const value_t &map, const char *path_key)
{
    return value_map_get(&map, path_key);
}

// Keeps the stored order of the entries, which lets tests pin the order of keys as well as their
// presence. A value that is not a map gives an empty vector.
std::vector<std::string> keys(const value_t &map)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; map.kind == VK_MAP && i < map.map.count; i++)
        out.push_back(map.map.entries[i].key);
    return out;
}

std::vector<std::string> strings(const value_t &list)
{
    std::vector<std::string> out;
    // An item without text becomes "?", since a std::string can't be built from null. The
    // comparison then fails with a readable difference.
    for (uint64_t i = 0; list.kind == VK_LIST && i < list.list.count; i++)
        out.push_back(value_text(&list.list.items[i]) ? value_text(&list.list.items[i]) : "?");
    return out;
}

// Walks the registry directly, giving an expected list that doesn't depend on the code that builds
// the catalog's lists.
std::vector<std::string> registry_ids(card_registry_t registry)
{
    std::vector<std::string> out;
    for (const card_info_t *const *e = registry; e && *e; e++)
        out.push_back((*e)->id);
    return out;
}

TEST(CatalogObject, OneNodeWithItsRomObjects)
{
    root_init_class();
    obj_node_t *node = catalog();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(catalog_node_create(), node);
    EXPECT_EQ(obj_parent(node), emu());
    EXPECT_STREQ(obj_label(node), "Catalog");
    tqtest::expect_class_clean(obj_class(node));
    obj_node_t *vroms = obj_child_by_name(node, "vroms");
    obj_node_t *proms = obj_child_by_name(node, "proms");
    ASSERT_NE(vroms, nullptr);
    ASSERT_NE(proms, nullptr);
    EXPECT_STREQ(obj_label(vroms), "Video ROMs");
    EXPECT_EQ(obj_category(proms), OBJ_CATEGORY_ADVANCED);
}

TEST(CatalogObject, ListsModelsCardsAndDisks)
{
    value_t models = get("models");
    std::vector<std::string> ids = strings(models);
    // Stops the test on a mismatch, so the loop below asks machine_model_at only for indexes that
    // exist. The literal 57 must change whenever a model is added or removed.
    ASSERT_EQ(ids.size(), machine_model_count());
    EXPECT_EQ(ids.size(), 57u);
    for (size_t i = 0; i < ids.size(); i++)
        EXPECT_EQ(ids[i], machine_model_at(i)->id);
    value_free(&models);

    value_t nubus = get("nubus_cards");
    EXPECT_EQ(strings(nubus), registry_ids(nubus_card_catalog()));
    value_free(&nubus);
    value_t pci = get("pci_cards");
    EXPECT_EQ(strings(pci), registry_ids(pci_card_registry()));
    value_free(&pci);

    value_t disks = get("hd_models");
    ASSERT_EQ(disks.kind, VK_LIST);
    ASSERT_EQ(disks.list.count, disk_model_count());
    // A reference into the list, so the list has to stay alive until the size check is done.
    const value_t &first = disks.list.items[0];
    EXPECT_EQ(keys(first),
              (std::vector<std::string>{"label", "vendor", "product", "revision", "size"}));
    EXPECT_STREQ(value_text(at(first, "label")), disk_model_at(0)->name);
    EXPECT_EQ(at(first, "size")->kind, VK_INT);
    EXPECT_EQ((uint64_t)at(first, "size")->i, disk_model_at(0)->size);
    value_free(&disks);
}

TEST(CatalogObject, ProfileCapabilities)
{
    value_t p = call("profile", val_str("q840av"));
    ASSERT_EQ(p.kind, VK_MAP);
    std::vector<std::string> k = keys(p);
    // Guards the range of four keys taken below, and also demands at least one more key after
    // "capabilities" without fixing its name.
    ASSERT_GE(k.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + 4),
              (std::vector<std::string>{"id", "name", "freq", "capabilities"}));
    EXPECT_STREQ(value_text(at(p, "name")), "Macintosh Quadra 840AV");
    const value_t *caps = at(p, "capabilities");
    EXPECT_EQ(keys(*caps), (std::vector<std::string>{"cpu", "mmu", "nubus", "pci", "video_in",
                                                     "audio_in", "aux_cpus", "realtime_default"}));
    EXPECT_TRUE(at(*caps, "video_in")->b);
    EXPECT_TRUE(at(*caps, "audio_in")->b);
    EXPECT_FALSE(at(*caps, "pci")->b);
    const value_t *aux = at(*caps, "aux_cpus");
    // The count must be checked before items[0] is read.
    ASSERT_EQ(aux->list.count, 1u);
    EXPECT_STREQ(value_text(at(aux->list.items[0], "name")), "dsp");
    EXPECT_STREQ(value_text(at(aux->list.items[0], "arch")), "dsp3210");
    EXPECT_EQ(at(aux->list.items[0], "freq")->i, 66666667);
    EXPECT_EQ(at(*at(*caps, "cpu"), "model")->i, 68040);
    EXPECT_TRUE(at(*at(*caps, "cpu"), "fpu")->b);
    value_free(&p);

    // A case with a text compares the text and ignores its flag; a case with a null text compares
    // the flag. So "macii" is checked twice, as present = false and as kind "none", while
    // "macii_pmmu" gives true and "68851".
    struct {
        const char *model;
        const char *group;
        const char *key;
        bool flag;
        const char *text;
    } cases[] = {
        {"lc475", "cpu", "fpu", false, nullptr},
        {"macii", "mmu", "present", false, nullptr},
        {"macii", "mmu", "kind", false, "none"},
        {"macii_pmmu", "mmu", "kind", false, "68851"},
        {"macii_pmmu", "mmu", "present", true, nullptr},
    };
    value_t macii = call("profile", val_str("macii"));
    EXPECT_TRUE(at(*at(macii, "capabilities"), "nubus")->b);
    value_free(&macii);
    for (auto &c : cases) {
        value_t profile = call("profile", val_str(c.model));
        // Steps down from capabilities to the group and then the key. The two outer maps are
        // dereferenced at once, so a case must name a group that exists; only the last step is
        // checked for null.
        const value_t *v = at(*at(*at(profile, "capabilities"), c.group), c.key);
        ASSERT_NE(v, nullptr) << c.model;
        if (c.text)
            EXPECT_STREQ(value_text(v), c.text) << c.model;
        else
            EXPECT_EQ(v->b, c.flag) << c.model << " " << c.key;
        value_free(&profile);
    }
}

TEST(CatalogObject, DefaultConfigAndUnknownModels)
{
    value_t doc = call("default_config", val_str("plus"));
    EXPECT_EQ(doc.kind, VK_MAP);
    value_free(&doc);
    // Failures come back as error values that name the method and quote the id, even an empty one.
    // The text belongs to the value, so it is compared before the free, after which the variable
    // is reused.
    value_t e = call("default_config", val_str(""));
    ASSERT_EQ(e.kind, VK_ERROR);
    EXPECT_STREQ(e.err, "catalog.default_config: unknown model ''");
    value_free(&e);
    e = call("profile", val_str("mac9000"));
    ASSERT_EQ(e.kind, VK_ERROR);
    EXPECT_STREQ(e.err, "catalog.profile: unknown model 'mac9000'");
    value_free(&e);
}

}  // namespace
