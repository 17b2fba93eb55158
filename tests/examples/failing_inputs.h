// Inputs on which clift prints one of its error lines, shared by the tests of the build rules.
#pragma once

/// A file NAME.cl, with what clift reports on it when run in the file's folder.
struct FailingInput {
  const char *name;
  const char *text;
  const char *reported_line;
};

/// Included by include_cycle.cl; it includes itself.
inline const char cycle_clh[] = "#includefx \"cycle.clh\"\n";

inline const FailingInput failing_inputs[] = {
    {"bad_signature", "int (*f)(int) = {(int x) return x};\nint main(void) { return 0; }\n",
     "error:lambda signature error:_lambda0"},
    {"missing_include", "#includefx \"nowhere.clh\"\nint main(void) { return 0; }\n",
     "error:file open error:nowhere.clh"},
    {"include_cycle", "#includefx \"cycle.clh\"\nint main(void) { return 0; }\n",
     "error:include cycle error:cycle.clh"},
    {"include_syntax", "#includefx <stdio.h>\nint main(void) { return 0; }\n",
     "error:include syntax error:#includefx <stdio.h>"},
};
