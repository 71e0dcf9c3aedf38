// Reading large JSON objects: the map of n members must be built in time
// linear in n, each key found through the builder's index.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/object/json.h"
#include "core/object/value.h"

namespace {

// {"key0":0,"key1":1,...} with n members.
std::string object_of(int64_t n)
{
    std::string doc = "{";
    for (int64_t i = 0; i < n; i++)
        doc += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
    return doc + "}";
}

void BM_JsonLargeObject(benchmark::State &state)
{
    const std::string doc = object_of(state.range(0));
    char error[128];
    for (auto _ : state) {
        value_t v = val_none();
        if (!json_parse(doc.c_str(), &v, error, sizeof error)) {
            state.SkipWithError(error);
            break;
        }
        benchmark::DoNotOptimize(v.map.count);
        value_free(&v);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * (int64_t)doc.size());
}
BENCHMARK(BM_JsonLargeObject)->Arg(1000)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

// The builder alone, as the object tree's writers use it.
void BM_MapBuilderPut(benchmark::State &state)
{
    std::vector<std::string> keys;
    for (int64_t i = 0; i < state.range(0); i++)
        keys.push_back("member" + std::to_string(i));
    for (auto _ : state) {
        value_map_builder_t *b = value_map_builder_new();
        for (const std::string &key : keys)
            value_map_builder_put(b, key.c_str(), val_int(1));
        value_t v = value_map_builder_finish(b);
        value_free(&v);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapBuilderPut)->Arg(4)->Arg(16)->Arg(1000)->Arg(80000);

}  // namespace
