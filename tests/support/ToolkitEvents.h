// The toolkit's own connection to the X server, seen from a test on the message thread.
#pragma once

namespace testsupport
{
// Takes in every event the server has sent the toolkit so far (a round trip makes sure of
// them) and has the toolkit handle them now, as its message loop would.
void handleToolkitEventsSoFar();
} // namespace testsupport
