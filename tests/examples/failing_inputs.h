// Inputs on which clift-build reports a problem, shared by the tests of the build rules.
#pragma once

/// A file NAME.cl, with the end of the message clift-build prints for it: the file and line as
/// the message ends them (a build may name the file with a folder in front), and the text.
struct FailingInput {
  const char *name;
  const char *text;
  const char *reported;
};

/// Included by include_cycle.cl; it includes itself.
inline const char cycle_clh[] = "#includefx \"cycle.clh\"\n";

inline const FailingInput failing_inputs[] = {
    {"bad_signature", "int (*f)(int) = {(int x) return x};\nint main(void) { return 0; }\n",
     "bad_signature.cl:1: error: no ':' before the first ')' in the lambda's signature"},
    {"missing_include", "#includefx \"nowhere.clh\"\nint main(void) { return 0; }\n",
     "missing_include.cl:1: error: cannot open included file 'nowhere.clh': No such file or "
     "directory"},
    {"include_cycle", "#includefx \"cycle.clh\"\nint main(void) { return 0; }\n",
     "cycle.clh:1: error: include cycle: 'cycle.clh' is already being included"},
    {"include_syntax", "#includefx <stdio.h>\nint main(void) { return 0; }\n",
     "include_syntax.cl:1: error: expected a file name in double quotes after '#includefx'"},
};
