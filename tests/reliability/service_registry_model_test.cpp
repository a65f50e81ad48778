// The service registry against a reference model over random sequences with fixed seeds:
// creation in all four forms (duplicates refused), destruction by handle (also of unknown
// handles), calls and existence checks by name, and the object kill walk.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/reliability/registry_checks.h"
#include "tests/system/core_fixture.h"

namespace {

int objects[3];

// Each form answers from its arguments, so a result shows which record answered.
int Plain(WPARAM w, LPARAM l) { return int(w) * 10 + int(l); }
int WithParam(WPARAM w, LPARAM l, LPARAM p) { return 100000 + int(p) * 100 + int(w) * 10 + int(l); }
int WithObject(void *o, intptr_t w, LPARAM l) { return 200000 + int(static_cast<int *>(o) - objects) * 100 + int(w) * 10 + int(l); }
int WithObjectParam(void *o, WPARAM w, LPARAM l, LPARAM p) {
  return 300000 + int(static_cast<int *>(o) - objects) * 1000 + int(p) * 100 + int(w) * 10 + int(l);
}

struct ModelService {
  int form;
  int object;  // index into objects, -1 for none
  int param;
  int Answer(int w, int l) const {
    switch (form) {
      case 0: return w * 10 + l;
      case 1: return 100000 + param * 100 + w * 10 + l;
      case 2: return 200000 + object * 100 + w * 10 + l;
      default: return 300000 + object * 1000 + param * 100 + w * 10 + l;
    }
  }
};

std::vector<std::string> NamePool() {
  std::vector<std::string> names = {"", "a", "A", "abc", "Abc", "\xff\x80", std::string(70, 'x')};
  for (int i = 0; i < 40; ++i) names.push_back("Model/Service/" + std::to_string(i));
  return names;
}

class ServiceRegistryModelTest : public CoreTest {};

TEST_F(ServiceRegistryModelTest, AgreesWithReferenceModel) {
  const std::vector<std::string> names = NamePool();
  constexpr unsigned kSeeds = 30;
  constexpr int kSteps = 2000;
  for (unsigned seed = 1; seed <= kSeeds && !HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::map<uint32_t, ModelService> model;  // by hash, as the registry keys them
    // What is registered already (the built-ins: plain, no object); each seed ends with none.
    for (int i = 0; i < services.count; ++i) model[static_cast<TService *>(services.items[i])->hash] = {0, -1, 0};
    for (int step = 0; step < kSteps && !HasFailure(); ++step) {
      const std::string &name = names[random() % names.size()];
      const uint32_t hash = NameHashFunction(name.c_str());
      const int w = int(random() % 10), l = int(random() % 10);
      switch (random() % 6) {
        case 0: case 1: {
          ModelService s{int(random() % 4), -1, int(random() % 10)};
          if (s.form >= 2) s.object = int(random() % 3);
          HSERVICE h;
          switch (s.form) {
            case 0: h = CreateServiceFunction(name.c_str(), Plain); break;
            case 1: h = CreateServiceFunctionParam(name.c_str(), WithParam, s.param); break;
            case 2: h = CreateServiceFunctionObj(name.c_str(), WithObject, &objects[s.object]); break;
            default: h = CreateServiceFunctionObjParam(name.c_str(), WithObjectParam, &objects[s.object], s.param);
          }
          const bool fresh = model.emplace(hash, s).second;
          // The handle is the hash; the empty name's hash is 0, so its handle is null.
          EXPECT_EQ(reinterpret_cast<uintptr_t>(h), fresh ? hash : 0) << name;
          break;
        }
        case 2:
          EXPECT_EQ(DestroyServiceFunction(reinterpret_cast<HSERVICE>(uintptr_t(hash))), 0);
          model.erase(hash);
          break;
        case 3: {
          auto it = model.find(hash);
          EXPECT_EQ(CallService(name.c_str(), w, l), it == model.end() ? int(SERVICE_NOT_FOUND) : it->second.Answer(w, l))
              << name;
          break;
        }
        case 4:
          EXPECT_EQ(ServiceExists(name.c_str()), model.count(hash) ? 1 : 0) << name;
          break;
        case 5: {
          if (random() % 4) break;
          // The walk takes every service bound to the object; a null object takes forms 0 and 1.
          const int object = int(random() % 4) - 1;
          KillObjectServices(object < 0 ? nullptr : &objects[object]);
          for (auto it = model.begin(); it != model.end();)
            it = it->second.object == object ? model.erase(it) : std::next(it);
          break;
        }
      }
      ASSERT_EQ(services.count, int(model.size()));
    }
    ExpectServicesConsistent();
    for (const auto &[hash, s] : model) DestroyServiceFunction(reinterpret_cast<HSERVICE>(uintptr_t(hash)));
    EXPECT_EQ(services.count, 0);
  }
}

}  // namespace
