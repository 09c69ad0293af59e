/* Another maker's plug-in beside the module: 16 bytes of initial-exec TLS, as a library built
 * with -ftls-model=initial-exec has, which the C library places in its static TLS block. */
static __thread char Scratch[16] __attribute__((tls_model("initial-exec")));

char* NeighbourScratch(void) {
    return Scratch;
}
