// One of the floor program's nine shared objects: C++, and empty.
