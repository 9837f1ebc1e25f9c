/* A library that answers Tcl's version query with the version it was built for and has nothing
 * else of Tcl: the bridge must refuse it on the version alone. */
void Tcl_GetVersion(int* major, int* minor, int* patch, int* type) {
  *major = FAKE_MAJOR;
  *minor = FAKE_MINOR;
  *patch = 0;
  *type = 2;
}
