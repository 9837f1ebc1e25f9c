// The exports of libextfns.so: external functions take the request block of their association
// record and answer only through it; the four plain routines take and return ordinary values.
#pragma once
#include <kalo/kalopi.h>

#ifdef __cplusplus
extern "C" {
#endif

void ATS(PiBlock* b);
void STA(PiBlock* b);
void ATR(PiBlock* b);
void RTA(PiBlock* b);
void SIZEOF(PiBlock* b);
void PFA(PiBlock* b);
void CTUTF(PiBlock* b);
void UTFTC(PiBlock* b);
void CTK(PiBlock* b);
void KTC(PiBlock* b);
void MD5(PiBlock* b);
void OPTION(PiBlock* b);
void GETLIB(PiBlock* b);
void LIBLIST(PiBlock* b);
void QuadSI(PiBlock* b);
void QuadSIS(PiBlock* b);
void EXP(PiBlock* b);
void LEXP(PiBlock* b);
void StrError(PiBlock* b);
void REPLACEX(PiBlock* b);
void RowFind(PiBlock* b);
void CTN(PiBlock* b);
void RoundAwayFromZero(PiBlock* b);
void FileRead(PiBlock* b);
void FileStat(PiBlock* b);
void FileDelete(PiBlock* b);
void KALOPIA(PiBlock* b);
void RAZERAD(PiBlock* b);

char* GetEnv(const char* name);
int PutEnv(const char* assignment);
int xDosBeep(int frequency, int duration);
int CPUCOUNT(void);
// For tests: the processor count CPUCOUNT reports (0: the system's).
void ExtfnsSetCpuCount(int n);

#ifdef __cplusplus
}
#endif
