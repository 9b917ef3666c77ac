#include <cstdio>

int main() {
  std::fputs("usage: vorelle invoke NAME [ARGS] | serve --stdio | commands\n", stderr);
  return 2;
}
