/* SPDX-License-Identifier: Apache-2.0 */
/* The public header as a C99 program sees it, compiled with every warning an
 * error: it declares what a C host needs, and the records keep the sizes a
 * host's files and queues rely on. */
#include <stdio.h>
#include <tavek/tavek.h>

int main(void) {
  tavek_entry entry;
  double amount = 1234.5;
  memset(&entry, 0, sizeof entry);
  memcpy(entry.Valor, &amount, sizeof amount);
  if (sizeof(tavek_entry) != 21 || tavek_entry_value(&entry) != amount) {
    fputs("the queue entry is not the 21 bytes of the queue\n", stderr);
    return 1;
  }
  if (tavek_abi_version() != TAVEK_ABI_VERSION) {
    fprintf(stderr, "the library implements version %u, the header %d\n", tavek_abi_version(),
            TAVEK_ABI_VERSION);
    return 1;
  }
  if (tavek_run(NULL, NULL, NULL, 0) != TAVEK_BAD_ARGUMENT) return 1;
  return 0;
}
