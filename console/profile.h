// INI files by the rules of the Windows profile functions.
#pragma once
