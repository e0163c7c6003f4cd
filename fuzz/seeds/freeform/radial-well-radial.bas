Radial flow to a well: 30 rings around a well of radius 0.25 m, T = 500 m2/d
Ring j has its node at 0.25 * 1.4**(j-1) m; the outer ring holds the head at 50 m
         1         1        30         1         4

         0         0
INTERNAL 1 (FREE) -1
1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 -1
   -999.99
CONSTANT 50.0
       1.0         1       1.0
