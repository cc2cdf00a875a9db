// libgcrypt must be initialised once before its first use; later calls see
// it done. The first caller comes before any thread could make a second.
#pragma once

void PrepareLibgcrypt();
