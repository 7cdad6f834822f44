// Protection of the saved passwords at rest, under a per-user key.
#pragma once
