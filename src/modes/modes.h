// Recorded command-stream job modes (manual duplex, booklet, page order,
// overlay, watermark). Not built yet: the dispatch in driver/ leaves these
// modes' steps out.
#pragma once
