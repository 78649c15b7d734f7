namespace revoziz {
// The library's release, as printed by the program's --version.
extern const char* const LIBRARY_VERSION;
const char* const LIBRARY_VERSION = "0.1.0";
}  // namespace revoziz
