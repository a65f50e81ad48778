// The floor of a start-up on this machine: a C++ program that loads nine empty C++ shared
// objects from the folder beside it, as the host loads its nine plug-ins, and says so on
// standard error, where the host writes its first-idle line.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  std::string folder(self, size_t(length));
  folder.erase(folder.rfind('/'));
  for (int i = 1; i <= 9; ++i) {
    const std::string path = folder + "/floor_plugins/empty" + std::to_string(i) + ".so";
    if (!dlopen(path.c_str(), RTLD_NOW)) {
      std::fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
  }
  std::fprintf(stderr, "floor ready\n");
  return 0;
}
