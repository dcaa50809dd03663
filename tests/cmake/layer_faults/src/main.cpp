/*
 * Does nothing but include the run header and return success.
 */
#include "run/driver.h"
int main() {
  return 0;
}
