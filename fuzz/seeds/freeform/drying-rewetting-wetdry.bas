Thin water-table layer over a confined aquifer: drying and re-wetting
Aquifer held at 70 m in the west and 40 m in the east; transient, days
         2         3        12         2         4

         0         0
INTERNAL 1 (FREE) -1
1 1 1 1 1 1 1 1 1 1 1 1
1 1 1 1 1 1 1 1 1 1 1 1
1 1 1 1 1 1 1 1 1 1 1 1
INTERNAL 1 (FREE) -1
-1 1 1 1 1 1 1 1 1 1 1 -1
-1 1 1 1 1 1 1 1 1 1 1 -1
-1 1 1 1 1 1 1 1 1 1 1 -1
   -999.99
INTERNAL 1.0 (FREE) -1
51 51 51 51 51 51 51 51 51 51 51 51
51 51 51 51 51 51 51 51 51 51 51 51
51 51 51 51 51 51 51 51 51 51 51 51
INTERNAL 1.0 (FREE) -1
70 45 45 45 45 45 45 45 45 45 45 40
70 45 45 45 45 45 45 45 45 45 45 40
70 45 45 45 45 45 45 45 45 45 45 40
      20.0        10       1.2
     400.0        20       1.1
