// The package's one native routine, registered for .Call.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

extern SEXP C_unprompt_clean(SEXP input, SEXP output);

static const R_CallMethodDef calls[] = {
	{"C_unprompt_clean", (DL_FUNC)&C_unprompt_clean, 2},
	{NULL, NULL, 0}};

attribute_visible void R_init_unprompt(DllInfo *dll)
{
	R_registerRoutines(dll, NULL, calls, NULL, NULL);
	R_useDynamicSymbols(dll, FALSE);
	R_forceSymbols(dll, TRUE);
}
