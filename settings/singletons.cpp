// The process-wide singletons, defined together so that their construction order is
// fixed: the controller (which registers the resources) before the configuration,
// and both before the settings model, which reads the resources to name the store.
#include "csettings.h"
#include "mconfiguration.h"
#include "msettings.h"

namespace Controllers {
CSettings SettingsController;
}

namespace Models {
MConfiguration Configuration;
MSettings SettingsModel;
}
