// The release, for `strings flx` on a board: no option prints it, so the
// command line stays as it is. "retain" keeps it through --gc-sections.
[[gnu::used, gnu::retain]] static const char flx_version[] = "flx " FLX_VERSION;
