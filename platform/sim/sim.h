// The whole simulated platform.
#pragma once

#include "platform/sim/faulty_files.h"
#include "platform/sim/sim_bus.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_config.h"
#include "platform/sim/sim_device.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_printer.h"
#include "platform/sim/sim_registry.h"
#include "platform/sim/sim_services.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_ui.h"
#include "platform/sim/sim_windows_version.h"
