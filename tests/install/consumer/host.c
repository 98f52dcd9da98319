/* A small host built against an installed tree with find_package (CMakeLists.txt here). */
#include <lxtixor.h>
#include <stdio.h>

int main(void) {
  printf("%s\n", titre());
  const int count = ea(0);
  printf("%d %.4f\n", count, ead(1));
  const int switched = sb(2, 1);
  printf("%d %d\n", switched, rsb(2));
  return 0;
}
