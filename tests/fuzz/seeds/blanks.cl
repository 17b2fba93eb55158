f = {( int : int x ) x+1 };
