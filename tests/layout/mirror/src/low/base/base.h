// A module folder of the small tree.
#pragma once
