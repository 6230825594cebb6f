// Operations whose layers are not built yet answer their failure value.
#include "reader/PstClass.h"

namespace qv {


}  // namespace qv
