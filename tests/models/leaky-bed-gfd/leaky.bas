Upper aquifer held at 0 m on its edges, a leaky bed with storage, a pumped lower aquifer
Pumping 2000 then 3000 m3/d for 100 d each, then 150 d of recovery; days
         2         9         9         3         4

         0         0
INTERNAL 1 (FREE) -1
-1 -1 -1 -1 -1 -1 -1 -1 -1
-1 1 1 1 1 1 1 1 -1
-1 1 1 1 1 1 1 1 -1
-1 1 1 1 1 1 1 1 -1
-1 1 1 1 1 1 1 1 -1
-1 1 1 1 1 1 1 1 -1
-1 1 1 1 1 1 1 1 -1
-1 1 1 1 1 1 1 1 -1
-1 -1 -1 -1 -1 -1 -1 -1 -1
CONSTANT 1
    -999.0
CONSTANT 0.0
CONSTANT 0.0
     100.0        10       1.2
     100.0        10       1.2
     150.0        12       1.2
