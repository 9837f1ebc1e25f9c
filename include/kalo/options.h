// Options and settings, read the same way by every program of the system.
// Results are blocks from malloc owned by the caller (free them with free); null means "not found".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Invocation option: the command line, then [Invocation Options] of kalo.ini, then APL<NAME>.
char* GetEnvOpt(const char* name, int argc, char** argv);
// Shared variable processor setting: [Shared Variable Processor] of kalo.ini, then KALO<NAME>.
char* GetSvpOpt(const char* name);
// Directory of library n: key APLnnnnn of [Libraries], then the environment variable of that name.
char* GetEnvLib(int n);
// Every library definition, "APLnnnnn=dir\0" ... "\0", kalo.ini first, then the environment.
char* GetLibraryStrings(void);

#ifdef __cplusplus
}
#endif
