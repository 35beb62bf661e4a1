#pragma once

// The live chart widgets, for the window that shows them.
#include "ui/dock_plotter.h"
#include "ui/legend.h"
#include "ui/plot_canvas.h"
#include "ui/plotter_base.h"
#include "ui/stat_card.h"
