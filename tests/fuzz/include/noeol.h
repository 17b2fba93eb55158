x {(e:)
#includefx "self.h"