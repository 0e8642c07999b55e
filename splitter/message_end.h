// Where the article in BagBuffer ends.
#pragma once

// Sets MessageLength from where the current article ends: at the end that
// the byte count on its marker line gives, when the bag confirms that count,
// and otherwise where the next "#! rnews" marker begins. False when the input
// could not be read to confirm a count. EndsAtBagEnd tells whether the
// article runs to the end of what the bag holds now, and CountPastEnd
// whether its count runs past that end.
[[nodiscard]] bool FindMessageEnd();
