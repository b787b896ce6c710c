// How many CPUs this process may run on.
#pragma once

namespace pelmora {

// The CPUs in the process's affinity mask where the system has one (taskset
// and container limits narrow it), else every online CPU; at least 1.
unsigned usable_cpus();

}  // namespace pelmora
